#include "ui/shell/programentry.h"

int main(int argc, char *argv[])
{
    return zorta::ui::runDesktopProgram(argc, argv);
}
