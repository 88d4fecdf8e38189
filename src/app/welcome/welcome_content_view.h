#pragma once

#include "state/app_state.h"
#include "welcome/welcome_tool.h"
#include "welcome/welcome_values.h"
#include "workspace/project_bookmark.h"

#include <QAbstractButton>
#include <QDate>
#include <QHash>
#include <QPointer>
#include <QWidget>

#include <functional>

class AppState;
class QCheckBox;
class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;
class TRVWelcomeRecentRow;

// A tool (or one of the maker's apps) as a tile: badge, title, description.
class TRVWelcomeToolTile : public QAbstractButton {
    Q_OBJECT
public:
    TRVWelcomeToolTile(const QString &symbol, const QString &title, const QString &description,
                       QWidget *parent = nullptr);
    void setAccent(const QColor &accent);
    // Disabled and dimmed to 45 % with a reason.
    void setAvailable(bool available);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_symbol;
    QLabel *m_badge = nullptr;
    QLabel *m_title = nullptr;
    QLabel *m_description = nullptr;
    QColor m_accent;
};

// Everything the welcome card shows: the picture band with the close button,
// the name and version lines, the start buttons, the recent projects, the
// "Show at Launch" checkbox, and a scrolling column with the maker's apps,
// the tools by section and the account card's slot. Built once; it follows
// the model, the project list and the account while hidden, redoing only
// what a change touched (a row whose project, text or colour changed; the
// tools' states when the folder or the tabs changed). Its buttons only
// announce; the controller acts.
class TRVWelcomeContentView : public QWidget {
    Q_OBJECT
public:
    struct Values {
        QString shortVersion = bundleShortVersion();
        QString build = bundleBuildVersion();
        std::function<QDate()> today = [] { return QDate::currentDate(); };
        QString processor = processorDescription();
        QList<TRVWelcomeApp> apps = welcomeApps();
    };

    explicit TRVWelcomeContentView(AppState &state, QWidget *parent = nullptr);
    TRVWelcomeContentView(AppState &state, Values values, QWidget *parent = nullptr);

    AppState *state() const { return m_state; }
    // Puts the account card in its slot (the slot keeps it).
    void setAccountCard(QWidget *card);
    QWidget *accountSlot() const { return m_accountSlot; }
    // 0.25 s from now, scrolls the right column until the account slot's
    // bottom meets the bottom of the visible area (0.2 s, easing out).
    void revealAccountCard();
    // The tile of a tool.
    TRVWelcomeToolTile *tile(TRVWelcomeTool tool) const { return m_tiles.value(tool); }
    QList<TRVWelcomeRecentRow *> recentRows() const;
    QScrollArea *rightColumn() const { return m_right; }
    QColor accent() const;
    // Brings rows, tooltips and enabled states up to the model now.
    void refresh();
    // How many recent rows were made so far (a row is made again only when
    // what it shows changed).
    int rowsMade() const { return m_rowsMade; }

signals:
    void closeRequested();
    void openFolderRequested();
    void newConnectionRequested();
    void openSampleRequested();
    void openRecentRequested(const ProjectBookmark &project);
    void removeRecentRequested(const ProjectBookmark &project);
    void toolRequested(TRVWelcomeTool tool);
    void linkRequested(const QUrl &url);

protected:
    void changeEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void build();
    void applyTheme();
    void rebuildRows();
    void refreshTools();
    void scheduleRefresh(bool rows, bool tools);

    QPointer<AppState> m_state;
    Values m_values;
    QLabel *m_versionBadge = nullptr;
    QLabel *m_noRecent = nullptr;
    QPushButton *m_openFolder = nullptr;
    QPushButton *m_newConnection = nullptr;
    QPushButton *m_openSample = nullptr;
    QAbstractButton *m_close = nullptr;
    QCheckBox *m_showAtLaunch = nullptr;
    QScrollArea *m_recentScroll = nullptr;
    QWidget *m_recentList = nullptr;
    QVBoxLayout *m_recentLayout = nullptr;
    QScrollArea *m_right = nullptr;
    QWidget *m_accountSlot = nullptr;
    QHash<TRVWelcomeTool, TRVWelcomeToolTile *> m_tiles;
    QList<TRVWelcomeToolTile *> m_appTiles;
    bool m_refreshQueued = false;
    bool m_rowsStale = false;
    bool m_toolsStale = false;
    // What each shown row was made from, in order.
    struct ShownRow {
        ProjectBookmark project;
        TRVWelcomeRowText text;
        bool reachable = true;
        QColor accent;
        bool operator==(const ShownRow &) const = default;
    };
    QList<ShownRow> m_shownRows;
    QList<TRVWelcomeRecentRow *> m_rows;
    int m_rowsMade = 0;
};
