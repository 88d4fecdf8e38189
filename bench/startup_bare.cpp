// The least a Qt program can do to show a web page in a main window: the
// reference beside which Corvallo's start-up is measured. Takes the page's
// path; its title becomes "Bare — <page title>" once the page has loaded.
#include <QApplication>
#include <QMainWindow>
#include <QUrl>
#include <QWebEngineView>

int main(int argc, char **argv) {
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    if (argc < 2) return 2;
    QMainWindow window;
    auto *view = new QWebEngineView(&window);
    window.setCentralWidget(view);
    window.resize(1200, 760);
    QObject::connect(view, &QWebEngineView::loadFinished, &window,
                     [&window] { window.setWindowTitle(QStringLiteral("Bare — loaded")); });
    view->load(QUrl::fromLocalFile(QString::fromLocal8Bit(argv[1])));
    window.show();
    return app.exec();
}
