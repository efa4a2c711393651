#pragma once

// A value that is there or not, with the interface of std::optional, kept in one shared block
// that copies share until one of them is changed (copy on write). A record holds one pointer for
// it instead of the whole value inline: for parts that most records lack or never change after
// they are read, a list of many records takes a fraction of the memory, and copying a record
// copies no part.
//
// Value semantics hold as for std::optional: a change through a copy never shows in the
// original. Every non-const access (operator*, operator->, value(), emplace) first gives the
// box a block of its own when the block is shared; reads through a const box never copy.

#include <QSharedData>
#include <QSharedDataPointer>

#include <optional>
#include <utility>

namespace zorta {

template<typename T> class SharedOptional
{
public:
    using value_type = T;

    SharedOptional() noexcept = default;
    SharedOptional(std::nullopt_t) noexcept {}
    SharedOptional(const T &value)
        : d(new Block(value))
    {}
    SharedOptional(T &&value)
        : d(new Block(std::move(value)))
    {}
    SharedOptional(const std::optional<T> &value)
    {
        if (value)
            d = new Block(*value);
    }
    SharedOptional(std::optional<T> &&value)
    {
        if (value)
            d = new Block(std::move(*value));
    }

    SharedOptional &operator=(std::nullopt_t) noexcept
    {
        reset();
        return *this;
    }

    bool has_value() const noexcept { return d.constData() != nullptr; }
    explicit operator bool() const noexcept { return has_value(); }

    const T &operator*() const { return d.constData()->value; }
    T &operator*() { return d.data()->value; }
    const T *operator->() const { return &d.constData()->value; }
    T *operator->() { return &d.data()->value; }

    const T &value() const
    {
        if (!has_value())
            throw std::bad_optional_access();
        return **this;
    }
    T &value()
    {
        if (!has_value())
            throw std::bad_optional_access();
        return **this;
    }

    template<typename U> T value_or(U &&fallback) const
    {
        return has_value() ? **this : T(std::forward<U>(fallback));
    }

    template<typename... Args> T &emplace(Args &&...args)
    {
        d = new Block(T(std::forward<Args>(args)...));
        return d.data()->value;
    }

    void reset() noexcept { d.reset(); }

    // The value as a std::optional (a copy); so that functions taking a std::optional take a box
    // as well.
    std::optional<T> toOptional() const
    {
        return has_value() ? std::optional<T>(**this) : std::nullopt;
    }
    operator std::optional<T>() const { return toOptional(); }

    friend bool operator==(const SharedOptional &a, const SharedOptional &b)
    {
        if (a.d.constData() == b.d.constData())
            return true;
        return a.has_value() && b.has_value() && *a == *b;
    }
    friend bool operator==(const SharedOptional &a, std::nullopt_t) noexcept
    {
        return !a.has_value();
    }
    friend bool operator==(const SharedOptional &a, const T &b) { return a.has_value() && *a == b; }
    // Chosen before std::optional's own templates, which find two absent values unequal.
    friend bool operator==(const SharedOptional &a, const std::optional<T> &b)
    {
        return a.has_value() == b.has_value() && (!b || *a == *b);
    }

private:
    struct Block : QSharedData
    {
        explicit Block(const T &v)
            : value(v)
        {}
        explicit Block(T &&v)
            : value(std::move(v))
        {}
        T value;
    };

    QSharedDataPointer<Block> d;
};

} // namespace zorta
