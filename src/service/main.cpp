#include "service/servicemain.h"

int main(int argc, char *argv[])
{
    return zorta::serviceMain(argc, argv);
}
