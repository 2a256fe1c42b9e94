// The yardstick for start-up time: a bare QMainWindow of the viewer's outer size, nothing else.
#include <QApplication>
#include <QMainWindow>

#include <cstdlib>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("bare"));
    if (argc >= 3)
        window.setFixedSize(std::atoi(argv[1]), std::atoi(argv[2]));
    else
        window.resize(407, 200);
    window.show();
    return app.exec();
}
