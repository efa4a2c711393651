// A small program that plays "sing-box" or "xray" in tests; see standincontrol.h.
#include "standincore.h"

int main(int argc, char **argv)
{
    return zorta::test::runStandin(argc, argv);
}
