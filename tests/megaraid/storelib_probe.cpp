// Starts the vendor library N times (argument 1) and prints each result, 1 or 0,
// on one line. Run with a search path of the test's choice: the loader reads it
// only at process start.
#include <cstdio>
#include <cstdlib>

#include "megaraid/zuvStoreLibInterface.h"

int main(int argc, char** argv)
{
    int times = argc > 1 ? atoi(argv[1]) : 1;
    for (int i = 0; i < times; i++)
        printf("%s%d", i ? " " : "", zuvStoreLibInterface::getInstance()->zuvStoreInit() ? 1 : 0);
    printf("\n");
    return 0;
}
