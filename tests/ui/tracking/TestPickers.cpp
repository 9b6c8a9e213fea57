// The project-and-task picker and the tag picker on real reference data from the stand-in service:
// search and automatic expansion, choosing only through rows that choose, "No task", favourites with
// their own expanded set, stars, the kept search, the clear control; the tag picker's count, order,
// chips, unknown ids and its absence without tags.

#include "TestComposerFixture.h"

#include "ui/tracking/widgets/ProjectTaskPickerTrigger.h"

#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>

using namespace dorvik;
using namespace std::chrono_literals;
using Kind = ProjectTaskPickerModel::Kind;
using Section = ProjectTaskPickerModel::Section;
using Choice = std::pair<std::optional<qint64>, std::optional<qint64>>;

namespace {

struct PickerScreen {
    explicit PickerScreen(test::SignedInUser& user)
        : picker(new ProjectTaskPicker(*user.refs))
        , tags(new TagPicker(*user.refs))
    {
        auto* row = new QWidget;
        auto* layout = new QHBoxLayout(row);
        layout->addWidget(picker, 1);
        layout->addWidget(tags);
        window.add(row);
        QObject::connect(
            picker, &ProjectTaskPicker::chosen, picker, [this](std::optional<qint64> p, std::optional<qint64> t) {
                choices.append({ p, t });
            });
    }
    ProjectTaskPickerPanel* panel() const { return picker->panel(); }
    void open()
    {
        QTest::mouseClick(picker->trigger(), Qt::LeftButton);
        QTRY_VERIFY(panel()->isVisible());
    }
    void search(const QString& text)
    {
        panel()->searchField()->selectAll();
        QTest::keyClicks(panel()->searchField(), text);
    }

    test::Window window;
    ProjectTaskPicker* picker;
    TagPicker* tags;
    QList<Choice> choices;
};

const QString favourites = QStringLiteral("H:Favorites");
const QString website = QStringLiteral("P:Website Redesign · Acme Corp");

} // namespace

class TestPickers : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        m_user = std::make_unique<test::SignedInUser>();
        QTRY_VERIFY(m_user->ready());
    }
    void cleanupTestCase() { m_user.reset(); }

    void search_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("rows");
        // A task match expands its project with "No task" and only the matching tasks.
        QTest::newRow("task name") << QStringLiteral("  DOC ")
                                   << QStringList { QStringLiteral("P:Open Source"), QStringLiteral("-:No task"),
                                          QStringLiteral("T:Documentation") };
        // The project's own name matches as well: all its tasks show.
        QTest::newRow("task and project name")
            << QStringLiteral("design")
            << QStringList { website, QStringLiteral("-:No task"), QStringLiteral("T:Design"),
                   QStringLiteral("T:Development"), QStringLiteral("T:Meetings") };
        QTest::newRow("client name, collapsed") << QStringLiteral("acme") << QStringList { website };
        QTest::newRow("nothing") << QStringLiteral("zzz") << QStringList { QStringLiteral("E:No matching projects") };
    }
    void search()
    {
        QFETCH(QString, query);
        QFETCH(QStringList, rows);
        PickerScreen s(*m_user);
        QVERIFY(s.window.show());
        s.open();
        QVERIFY(s.panel()->searchField()->hasFocus());
        QCOMPARE(s.panel()->searchField()->placeholderText(), QStringLiteral("Search projects and tasks…"));
        QCOMPARE(s.panel()->width(), 340);
        QCOMPARE(test::rowsOf(s.panel()).first(), favourites);
        s.search(query);
        QCOMPARE(test::rowsOf(s.panel()), rows);
    }

    void choosingAndExpanding()
    {
        PickerScreen s(*m_user);
        QVERIFY(s.window.show());
        QCOMPARE(s.picker->trigger()->accessibleName(), QStringLiteral("Select project"));
        s.open();
        const QStringList start = test::rowsOf(s.panel());
        QCOMPARE(start.mid(0, 4),
            (QStringList { favourites, QStringLiteral("F:Website Redesign"),
                QStringLiteral("F:Website Redesign · Development"), QStringLiteral("---") }));
        QStringList main;
        for (const AssignedProject& p : m_user->refs->projects()) {
            main << QStringLiteral("P:") + *p.project->name
                    + (p.clientName ? QStringLiteral(" · ") + *p.clientName : QString());
        }
        QCOMPARE(main.size(), 4);
        QCOMPARE(start.mid(4), main);

        // A project with tasks only expands and collapses; the favourite keeps its own expanded set.
        test::clickRow(s.panel(), test::rowOf(s.panel(), Kind::Project, website.mid(2)));
        QVERIFY(s.choices.isEmpty());
        QVERIFY(s.panel()->isVisible());
        QVERIFY(s.panel()->model()->isExpanded(Section::Main, 1));
        QVERIFY(!s.panel()->model()->isExpanded(Section::Favorites, 1));
        test::clickRow(s.panel(), test::rowOf(s.panel(), Kind::Favorite, QStringLiteral("Website Redesign")));
        QVERIFY(s.panel()->model()->isExpanded(Section::Favorites, 1));
        QCOMPARE(test::rowsOf(s.panel()).mid(2, 4),
            (QStringList { QStringLiteral("-:No task"), QStringLiteral("T:Design"), QStringLiteral("T:Development"),
                QStringLiteral("T:Meetings") }));
        test::clickRow(s.panel(), test::rowOf(s.panel(), Kind::Project, website.mid(2)));
        QVERIFY(!s.panel()->model()->isExpanded(Section::Main, 1));
        QVERIFY(s.choices.isEmpty());

        // "No task" chooses the project alone.
        test::clickRow(s.panel(), test::rowOf(s.panel(), Kind::NoTask, QStringLiteral("No task"), Section::Favorites));
        QCOMPARE(s.choices, (QList<Choice> { { 1, std::nullopt } }));
        QVERIFY(!s.panel()->isVisible());
        QCOMPARE(s.picker->trigger()->shown()->projectName, QStringLiteral("Website Redesign"));
        QCOMPARE(s.picker->trigger()->shown()->taskName, QString());

        // A search survives Escape, but not a choice; a task row chooses project and task.
        s.open();
        s.search(QStringLiteral("main"));
        QTest::keyClick(s.panel()->searchField(), Qt::Key_Escape);
        QVERIFY(!s.panel()->isVisible());
        s.open();
        QCOMPARE(s.panel()->searchField()->text(), QStringLiteral("main"));
        test::clickRow(s.panel(), test::rowOf(s.panel(), Kind::Task, QStringLiteral("Maintenance")));
        QCOMPARE(s.choices.last(), (Choice { 4, 4 }));
        s.open();
        QCOMPARE(s.panel()->searchField()->text(), QString());
        // Keyboard: Down to the list, Enter on a project without tasks chooses it.
        s.search(QStringLiteral("internal"));
        QTest::keyClick(s.panel()->searchField(), Qt::Key_Down);
        QTest::keyClick(s.panel()->listView(), Qt::Key_Return);
        QCOMPARE(s.choices.last(), (Choice { 2, std::nullopt }));

        // The clear control reports (none, none) without opening the panel.
        QVERIFY(s.picker->trigger()->clearButton()->isVisible());
        QCOMPARE(s.picker->trigger()->clearButton()->toolTip(), QStringLiteral("Clear project"));
        QTest::mouseClick(s.picker->trigger()->clearButton(), Qt::LeftButton);
        QCOMPARE(s.choices.last(), (Choice { std::nullopt, std::nullopt }));
        QVERIFY(!s.panel()->isVisible());
        QVERIFY(!s.picker->trigger()->shown());

        // An id that is not in the list shows "Select project".
        s.picker->setSelection(99, std::nullopt);
        QVERIFY(!s.picker->trigger()->shown());
    }

    void starsPinWithoutChoosing()
    {
        PickerScreen s(*m_user);
        QVERIFY(s.window.show());
        s.open();
        QSignalSpy favourites(m_user->refs.get(), &RefDataProvider::workspaceItemsChanged);
        test::clickRow(s.panel(), test::rowOf(s.panel(), Kind::Project, QStringLiteral("Research · Globex")), -14);
        QVERIFY(favourites.wait());
        QVERIFY(m_user->refs->isProjectFavorite(3));
        QVERIFY(s.choices.isEmpty());
        QVERIFY(s.panel()->isVisible());
        QVERIFY(test::rowsOf(s.panel()).contains(QStringLiteral("F:Research")));
        // Again: unpinned.
        test::clickRow(s.panel(), test::rowOf(s.panel(), Kind::Project, QStringLiteral("Research · Globex")), -14);
        QVERIFY(favourites.wait());
        QVERIFY(!m_user->refs->isProjectFavorite(3));
        QVERIFY(s.choices.isEmpty());
    }

    void tagPicker()
    {
        PickerScreen s(*m_user);
        QVERIFY(s.window.show());
        QSignalSpy changed(s.tags, &TagPicker::changed);
        QToolButton* trigger = s.tags->trigger();
        QVERIFY(s.tags->isVisible());
        QCOMPARE(trigger->toolTip(), QStringLiteral("Tags"));
        QCOMPARE(trigger->text(), QString());

        // An unknown id stays in the list but is not counted.
        s.tags->setChosen({ 77 });
        QCOMPARE(trigger->text(), QString());
        QTest::mouseClick(trigger, Qt::LeftButton);
        TagPickerPanel* panel = s.tags->panel();
        QTRY_VERIFY(panel->isVisible());
        QListWidget* list = panel->listWidget();
        QCOMPARE(list->count(), 3);
        QCOMPARE(list->item(0)->text(), QStringLiteral("deep-work"));
        QCOMPARE(list->item(2)->text(), QStringLiteral("urgent"));
        auto click = [list](int row) {
            const QRect r = list->visualItemRect(list->item(row));
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, r.center());
        };
        click(2);
        click(0);
        QCOMPARE(s.tags->chosen(), (QList<qint64> { 77, 1, 3 }));
        QCOMPARE(changed.last().first().value<QList<qint64>>(), (QList<qint64> { 77, 1, 3 }));
        QCOMPARE(trigger->text(), QStringLiteral("2"));

        // Chips follow the tag order and remove their tag.
        QList<QPushButton*> chips = panel->findChildren<QPushButton*>(QStringLiteral("tagChip"));
        QStringList chipTexts;
        for (QPushButton* chip : chips)
            chipTexts << chip->text();
        QCOMPARE(chipTexts, (QStringList { QStringLiteral("deep-work ×"), QStringLiteral("urgent ×") }));
        QTest::mouseClick(chips.first(), Qt::LeftButton);
        QCOMPARE(s.tags->chosen(), (QList<qint64> { 77, 1 }));
        QCOMPARE(trigger->text(), QStringLiteral("1"));
        click(2);
        QCOMPARE(s.tags->chosen(), (QList<qint64> { 77 }));
        QTest::keyClick(list, Qt::Key_Escape);
        QVERIFY(!panel->isVisible());
    }

    void tagPickerHiddenWithoutTags()
    {
        // The tags never arrive: the picker is not shown at all. The stall limit is short, but long
        // enough that a loaded machine still signs in within it.
        test::SignedInUser user(QStringLiteral("ada@dorvik.test"),
            { QStringLiteral("--hang-route"), QStringLiteral("/api/services/app/Tags/GetMyTags") }, 3s);
        QTRY_VERIFY_WITH_TIMEOUT(user.ready(), 20000);
        PickerScreen s(user);
        QVERIFY(s.window.show());
        QVERIFY(user.refs->tags().isEmpty());
        QVERIFY(!s.tags->isVisible());
        QVERIFY(s.picker->isVisible());
    }

private:
    std::unique_ptr<test::SignedInUser> m_user;
};

QTEST_MAIN(TestPickers)
#include "TestPickers.moc"
