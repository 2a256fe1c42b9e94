// The yardsticks for start-up time: a bare QMainWindow of the viewer's outer size, nothing else;
// with --menu, the same window with a one-item menu bar and a line of text, which is the least
// any window that shows text pays (the font database, the menu bar).
//   smotrim-bench-bare [--menu] [WIDTH HEIGHT]
#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QMenuBar>

#include <cstdlib>
#include <cstring>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    int arg = 1;
    const bool menu = argc > arg && std::strcmp(argv[arg], "--menu") == 0;
    if (menu)
        ++arg;
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("bare"));
    if (menu) {
        window.menuBar()->addMenu(QStringLiteral("Файл"))->addAction(QStringLiteral("Выход"));
        window.setCentralWidget(new QLabel(QStringLiteral("Всего: 30 кадров.")));
    }
    if (argc >= arg + 2)
        window.setFixedSize(std::atoi(argv[arg]), std::atoi(argv[arg + 1]));
    else
        window.resize(407, 200);
    window.show();
    return app.exec();
}
