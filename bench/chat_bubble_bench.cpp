// A reply's bubble in a shown chat list (offscreen, 700 px wide) while a plain
// answer without a paragraph break grows to 8 MB (the longest reply the
// assistant takes), 64 KB at a time: the time of each growth, the bubble's
// update with the list's layout and paint, as its median and longest, and in
// all. A bubble that lays out the whole reply on every growth takes time in
// proportion to what it has received; one that lays out only what was added
// takes the same time for each.
//
//   build/bench/bench_chat_bubble [megabytes]
#include "bench_environment.h"
#include "bench_window_helpers.h"

#include "app/ai/chat_tab_view.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <cstdio>

int main(int argc, char **argv) {
    QTemporaryDir home;
    prepareBenchEnvironment(home.path());
    QApplication app(argc, argv);
    const qsizetype megabytes = argc > 1 ? std::max(1, atoi(argv[1])) : 8;

    QScrollArea list;
    list.setObjectName(QStringLiteral("ChatList"));
    list.setWidgetResizable(true);
    list.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    auto *items = new QWidget;
    auto *layout = new QVBoxLayout(items);
    auto *bubble = new ChatBubble(QStringLiteral("white"), QColor(40, 40, 40), items);
    layout->addWidget(bubble, 0, Qt::AlignLeft);
    layout->addStretch(1);
    list.setWidget(items);
    list.resize(700, 500);
    list.show();
    runUntilIdle();

    const QString sentence = QStringLiteral("A long plain answer without a paragraph break, word after word. ");
    QString text;
    std::vector<double> steps;
    QElapsedTimer total;
    total.start();
    while (text.size() < megabytes * 1024 * 1024) {
        const qsizetype target = text.size() + 64 * 1024;
        while (text.size() < target) text += sentence;
        QElapsedTimer step;
        step.start();
        bubble->setText(text);
        runUntilIdle();
        steps.push_back(double(step.nsecsElapsed()) / 1e6);
    }
    const Stats stats = statsOf(steps);
    std::printf("Chat bubble growing to %lld characters in %zu steps of 64 KB (one paragraph, offscreen, 700 px)\n",
                static_cast<long long>(text.size()), steps.size());
    std::printf("  per step: p50 %8.2f ms  p99 %8.2f ms  max %8.2f ms; first %6.2f ms, last %8.2f ms\n", stats.p50,
                stats.p99, stats.max, steps.front(), steps.back());
    std::printf("  in all: %.2f s\n", double(total.nsecsElapsed()) / 1e9);
    if (bubble->text() != text) {
        std::fprintf(stderr, "The bubble does not hold the whole text.\n");
        return 1;
    }
    return 0;
}
