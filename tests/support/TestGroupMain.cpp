// The main() of an executable shared by a folder's test suites: the first argument names the suite
// (its file's base name), the rest go to it.
#include "TestMain.h"

int main(int argc, char** argv)
{
    return mirvo::test::runSuite(argc, argv);
}
