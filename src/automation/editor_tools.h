#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

class TRVCommandServer;

// What the editor and find tools need of the code editor's views, which live
// above this folder: the application implements it and installs it before it
// serves tools. Without one, those tools fail as they do without an editor
// on screen.
class TRVEditorTools {
public:
    virtual ~TRVEditorTools() = default;

    // The value of the editor or find tool of that name, none when the group
    // has no such tool.
    virtual QCoro::Task<std::optional<QJsonValue>> editorTool(const TRVCommandServer &server, QString name,
                                                              QJsonObject arguments) = 0;
    virtual QCoro::Task<std::optional<QJsonValue>> findTool(const TRVCommandServer &server, QString name,
                                                            QJsonObject arguments) = 0;
    // The text over the selection of the window's active editor as one
    // undoable edit; answers the editor state.
    virtual QJsonObject insertIntoActiveEditor(const TRVCommandServer &server, const QJsonObject &arguments,
                                               const QString &text) = 0;

    static TRVEditorTools *installed();
    static void install(std::shared_ptr<TRVEditorTools> tools);
};
