#pragma once

// The last block of a configuration made on this thread, with the inputs it was made from.
// Settings change seldom between connections, so the parts of a configuration that depend on
// the settings alone are made once and shared (QJsonObject copies share their data until
// written) while the profile's own parts are made anew every time.
//
// The block is served again only when every input compares equal to the stored one: pass the
// whole input records the block is made from, not a selection of their fields, so a field added
// later cannot be missed. One entry per thread: no locking, and a thread never sees another's.

#include <QJsonObject>

#include <optional>
#include <tuple>

namespace zorta {

template<typename... Inputs> class BlockCache
{
public:
    // The block for these inputs: the stored one when they equal the last inputs, else make()'s
    // result, which is then stored (nothing is stored when make throws).
    template<typename Make> QJsonObject get(const Inputs &...inputs, Make make)
    {
        if (m_inputs && *m_inputs == std::tie(inputs...))
            return m_block;
        QJsonObject block = make();
        m_inputs.reset();
        m_block = block;
        m_inputs.emplace(inputs...);
        return block;
    }

private:
    std::optional<std::tuple<Inputs...>> m_inputs;
    QJsonObject m_block;
};

} // namespace zorta
