/*
 * Runs a script in a web page, has the page store the result in a global variable, and polls that
 * variable until it is filled.
 */
#include "support/page_script.h"

#include "support/async_helpers.h"

#include <QVariantMap>
#include <QWebEnginePage>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

QVariant evaluateInPage(QWebEnginePage *page, const QString &script, quint32 world) {
    static int calls = 0;
    const QString slot = QStringLiteral("window.__evaluated%1").arg(++calls);
    // The script becomes a function body, so it needs `return` to give a value: "return 1 + 1"
    // stores {value: 2}. The wrapping object tells a result such as false from no result yet. A
    // throw or a rejected promise stores nothing, and the wait runs out.
    page->runJavaScript(slot + " = undefined; Promise.resolve((() => { " + script + " })()).then((v) => { " + slot +
                        " = {value: v}; });",
                        world);
    // Shared with the callback, which may still be called after this function has given up and
    // returned.
    auto result = std::make_shared<std::optional<QVariant>>();
    // One read at a time: the next asks once the last has answered.
    auto reading = std::make_shared<bool>(false);
    waitUntil([&] {
        if (!*result && !*reading) {
            *reading = true;
            page->runJavaScript(slot, world, [result, reading](const QVariant &answer) {
                *reading = false;
                const QVariantMap map = answer.toMap();
                if (!*result && map.contains("value")) *result = map.value("value");
            });
        }
        return result->has_value();
    }, 20000);
    EXPECT_TRUE(result->has_value()) << script.toStdString();
    return result->value_or(QVariant());
}
