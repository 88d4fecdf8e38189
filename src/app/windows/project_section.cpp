/*
 * Keeps the id of a chosen project and draws it as a combo box of the store's projects, or as a
 * folder button while the store has none. The id and the store are the source, and rebuild()
 * redraws the widgets from both. A choice in the box and a picked folder both go through
 * setProjectID(), which redraws before it signals. A change of the store only redraws, so the id
 * stays even when its project leaves the list.
 */
#include "app/windows/project_section.h"

#include "platform/detached_task.h"
#include "workspace/project_bookmark_store.h"

#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

TRVProjectSection::TRVProjectSection(ProjectBookmarkStore &projectStore, std::optional<QUuid> projectID,
                                     QString caption, QString emptyCaption, ChooseFolder chooseFolder,
                                     DidPickFolder didPickFolder, QWidget *parent)
    : QGroupBox(parent), m_store(projectStore), m_projectID(std::move(projectID)), m_caption(std::move(caption)),
      m_emptyCaption(std::move(emptyCaption)), m_chooseFolder(std::move(chooseFolder)),
      m_didPickFolder(std::move(didPickFolder)) {
    auto *column = new QVBoxLayout(this);
    auto *form = new QFormLayout;
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    m_picker = new QComboBox(this);
    form->addRow(QStringLiteral("Project"), m_picker);
    column->addLayout(form);
    m_openFolder = new QPushButton(QStringLiteral("Open Local Folder…"), this);
    // With auto-default on, Return in a dialog could press this button.
    m_openFolder->setAutoDefault(false);
    column->addWidget(m_openFolder, 0, Qt::AlignLeft);
    m_footer = new QLabel(this);
    m_footer->setTextFormat(Qt::PlainText);
    m_footer->setWordWrap(true);
    QFont caption11 = m_footer->font();
    caption11.setPixelSize(11);
    m_footer->setFont(caption11);
    QPalette palette = m_footer->palette();
    palette.setColor(QPalette::WindowText, palette.color(QPalette::PlaceholderText));
    m_footer->setPalette(palette);
    column->addWidget(m_footer);

    connect(m_picker, &QComboBox::currentIndexChanged, this, [this](int index) {
        // rebuild() clears and refills the box, which moves its index; without the flag those
        // moves would count as a choice and overwrite m_projectID.
        if (m_rebuilding || index < 0) return;
        setProjectID(m_picker->itemData(index).toUuid());
    });
    connect(m_openFolder, &QPushButton::clicked, this, &TRVProjectSection::chooseFolder);
    connect(&m_store, &ProjectBookmarkStore::projectsChanged, this, &TRVProjectSection::rebuild);
    rebuild();
}

void TRVProjectSection::setProjectID(std::optional<QUuid> id) {
    if (m_projectID == id) return;
    m_projectID = std::move(id);
    rebuild();
    emit projectIDChanged();
}

void TRVProjectSection::chooseFolder() {
    if (!m_chooseFolder) return;
    startDetached([section = QPointer<TRVProjectSection>(this), ask = m_chooseFolder]() -> QCoro::Task<> {
        const std::optional<QUrl> folder = co_await ask();
        // The section may be destroyed while the question is open, so the pointer is tested after
        // the wait, before any member is used.
        if (!section || !folder) co_return;
        if (section->m_didPickFolder) section->m_didPickFolder(*folder);
        // Read after the hand-over, so that the list can already hold the new project.
        section->setProjectID(selectAfterPick(section->m_store.projects(), section->m_projectID));
    });
}

std::optional<QUuid> TRVProjectSection::selectAfterPick(const QList<ProjectBookmark> &projects,
                                                        const std::optional<QUuid> &current) {
    if (current)
        for (const ProjectBookmark &p : projects)
            if (p.id == *current) return current;
    const ProjectBookmark *latest = nullptr;
    // The comparison is strict: with dates 10, 20, 20 the second project wins, not the third.
    for (const ProjectBookmark &p : projects)
        if (!latest || p.addedAt > latest->addedAt) latest = &p;
    if (!latest) return std::nullopt;
    return latest->id;
}

void TRVProjectSection::rebuild() {
    const QList<ProjectBookmark> &projects = m_store.projects();
    const bool empty = projects.isEmpty();
    m_rebuilding = true;
    m_picker->clear();
    int selected = -1;
    for (const ProjectBookmark &p : projects) {
        // The count before addItem() is the index this project gets. An id that isn't listed
        // leaves -1, and the box shows no selection.
        if (m_projectID && p.id == *m_projectID) selected = m_picker->count();
        m_picker->addItem(p.name, p.id);
    }
    m_picker->setCurrentIndex(selected);
    m_rebuilding = false;
    m_picker->setVisible(!empty);
    if (auto *form = findChild<QFormLayout *>())
        if (QWidget *label = form->labelForField(m_picker)) label->setVisible(!empty);
    m_openFolder->setVisible(empty);
    m_footer->setText(empty ? m_emptyCaption : m_caption);
}
