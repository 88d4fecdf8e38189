#pragma once

#include "workspace/open_file.h"

#include <QWidget>

class QLabel;

// Stands in for a tab that can't be edited as text (an image, a binary or an
// oversize file): the file's icon, its name and a one-line description, on
// the editor's dark background. Keeps nothing of its own: setFile() redraws it.
class AssetPlaceholder : public QWidget {
    Q_OBJECT
public:
    explicit AssetPlaceholder(QWidget *parent = nullptr);

    void setFile(const OpenFile &file);

    QString nameText() const;
    QString descriptionText() const;

private:
    QLabel *m_icon = nullptr;
    QLabel *m_name = nullptr;
    QLabel *m_description = nullptr;
    QString m_fullName;

protected:
    void resizeEvent(QResizeEvent *event) override;
};
