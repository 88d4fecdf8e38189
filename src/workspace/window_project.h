#pragma once

#include "platform/observed_value.h"

#include <QObject>
#include <QUrl>
#include <QUuid>

#include <optional>
#include <utility>

// The project a window has open: its local folder and the identifier of its
// linked project (none: no project, or a folder opened without a link). The
// window's owner sets them; the models that work in the project read them and
// hear of their changes. Main thread only; a change is announced only when
// the assigned value differs.
class WindowProject : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    const std::optional<QUrl> &localFolder() const { return m_localFolder.get(); }
    void setLocalFolder(std::optional<QUrl> value) { m_localFolder.set(std::move(value)); }
    const std::optional<QUuid> &activeProjectID() const { return m_activeProjectID.get(); }
    void setActiveProjectID(std::optional<QUuid> value) { m_activeProjectID.set(std::move(value)); }

signals:
    void localFolderChanged();
    void activeProjectIDChanged();

private:
    ObservedValue<std::optional<QUrl>> m_localFolder{std::optional<QUrl>{}, [this] { emit localFolderChanged(); }};
    ObservedValue<std::optional<QUuid>> m_activeProjectID{std::optional<QUuid>{}, [this] { emit activeProjectIDChanged(); }};
};
