// A program that runs one merge with the compositor and then waits, for the tests
// that kill a program while its tool runs.
// Arguments: the tool, two input files, the destination.

#include "HDRIBracketing.h"

#include <QCoreApplication>

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    if (argc != 5)
        return 2;
    tonalith::HDRIBracketing compositor;
    compositor.setPath(QString::fromLocal8Bit(argv[1]));
    if (!compositor.compositeFiles({QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3])},
                                   QString::fromLocal8Bit(argv[4]), 0))
        return 3;
    return application.exec();
}
