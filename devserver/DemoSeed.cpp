/*
 * Fills an empty store with the demo data inside one transaction. apply runs a fixed sequence of
 * INSERTs with positional parameters through store.exec and commits at the end. On any exception
 * it rolls back and rethrows, so a failed seed leaves nothing behind. Ids are written explicitly
 * and later rows point at earlier ones: users at tenants, projects at clients, tasks at projects,
 * entries at users, projects and tasks, and entry tags at entries and tags. The insert order
 * follows those links. summary returns fixed console text describing the accounts; it is not
 * derived from what apply inserts.
 */
#include "devserver/DemoSeed.h"

#include "devserver/GoogleStandIn.h"
#include "devserver/Store.h"

#include <QDateTime>
#include <QTimeZone>

namespace dorvik::devserver {

namespace {

// Local wall-clock time `daysAgo` days before the day of `nowMs`.
qint64 localMs(qint64 nowMs, int daysAgo, int hour, int minute)
{
    // Takes the local calendar date of nowMs and steps back daysAgo days. The date and time are
    // then combined as local wall-clock time, so seeded entries sit at fixed hours of the day
    // whatever time the seed runs.
    const QDate day = QDateTime::fromMSecsSinceEpoch(nowMs).date().addDays(-daysAgo);
    return QDateTime(day, QTime(hour, minute)).toMSecsSinceEpoch();
}

} // namespace

void DemoSeed::apply(Store& store, const QString& password, qint64 nowMs)
{
    // begin, then commit at the end of the try, or rollback and rethrow in the catch: the seed is
    // all or nothing.
    store.begin();
    try {
        // One hash, computed once, serves every account that has a password.
        const QString hash = Store::hashPassword(password);
        // Each value list gives the parameters in the column order of its statement.
        auto run = [&](const char* sql, const QVariantList& values) { store.exec(QString::fromLatin1(sql), values); };
        // A default QVariant, passed wherever a column gets no value (no colour, rate, client,
        // task or password).
        const QVariant none;

        // Tenant 1 has no required fields, tenant 2 requires project, task and description, and
        // tenant 3 tracks by duration only, so clients get one tenant of each kind.
        run("INSERT INTO tenants(id, name, project_required, task_required, description_required, tracking_mode)"
            " VALUES(?, ?, ?, ?, ?, ?)",
            { 1, "Dorvik Demo", 0, 0, 0, "start_end" });
        run("INSERT INTO tenants(id, name, project_required, task_required, description_required, tracking_mode)"
            " VALUES(?, ?, ?, ?, ?, ?)",
            { 2, "Strict Works", 1, 1, 1, "start_end" });
        run("INSERT INTO tenants(id, name, project_required, task_required, description_required, tracking_mode)"
            " VALUES(?, ?, ?, ?, ?, ?)",
            { 3, "Duration Co", 0, 0, 0, "duration_only" });

        const char* user = "INSERT INTO users(id, tenant_id, email, full_name, password, requires_two_factor)"
                           " VALUES(?, ?, ?, ?, ?, ?)";
        run(user, { 1, 1, "ada@dorvik.test", "Ada Lovelace", hash, 0 });
        run(user, { 2, 1, "grace@dorvik.test", "Grace Hopper", hash, 0 });
        // User 3 is the only account with requires_two_factor set.
        run(user, { 3, 1, "otp@dorvik.test", "Otto Twofactor", hash, 1 });
        run(user, { 4, 2, "strict@dorvik.test", "Stella Strict", hash, 0 });
        run(user, { 5, 3, "duration@dorvik.test", "Dora Duration", hash, 0 });
        // Signs in with Google only (the stand-in Google's default account), so no password.
        run(user, { 6, 1, GoogleStandIn::defaultAccount(), QStringLiteral("J\u00fcrgen K\u00f6hler"), none, 0 });
        // Gives user 1 an external login under provider Google, alongside its password.
        run("INSERT INTO external_logins(provider, provider_key, user_id) VALUES(?, ?, ?)",
            { "Google", "google-ada", 1 });

        run("INSERT INTO clients(id, tenant_id, name) VALUES(?, ?, ?)", { 1, 1, "Acme Corp" });
        run("INSERT INTO clients(id, tenant_id, name) VALUES(?, ?, ?)", { 2, 1, "Globex" });
        run("INSERT INTO clients(id, tenant_id, name) VALUES(?, ?, ?)", { 3, 2, "Initech" });

        // Projects 2 and 4 have no client, and only projects 1 and 5 carry a billable rate.
        const char* project = "INSERT INTO projects(id, tenant_id, client_id, name, code, hex_color, billable_rate)"
                              " VALUES(?, ?, ?, ?, ?, ?, ?)";
        run(project, { 1, 1, 1, "Website Redesign", "WEB", "#2E86DE", 95.0 });
        run(project, { 2, 1, none, "Internal", "INT", none, none });
        run(project, { 3, 1, 2, "Research", "RES", "#E67E22", none });
        run(project, { 4, 1, none, "Open Source", "OSS", "#8E44AD", none });
        run(project, { 5, 2, 3, "Client Work", "CW", "#16A085", 120.0 });
        run(project, { 6, 3, none, "Support", "SUP", "#C0392B", none });

        // position orders tasks within each project and starts again at 0 for every project; all
        // tasks get the seed time as created_ms.
        const char* task = "INSERT INTO tasks(id, project_id, name, hex_color, billable, created_ms, position)"
                           " VALUES(?, ?, ?, ?, ?, ?, ?)";
        run(task, { 1, 1, "Design", "#2E86DE", 1, nowMs, 0 });
        run(task, { 2, 1, "Development", none, 1, nowMs, 1 });
        run(task, { 3, 1, "Meetings", none, 0, nowMs, 2 });
        run(task, { 4, 4, "Maintenance", none, 0, nowMs, 0 });
        run(task, { 5, 4, "Documentation", "#8E44AD", 1, nowMs, 1 });
        run(task, { 6, 5, "Consulting", none, 1, nowMs, 0 });

        const char* tag = "INSERT INTO tags(id, tenant_id, name, hex_color) VALUES(?, ?, ?, ?)";
        run(tag, { 1, 1, "urgent", "#E74C3C" });
        run(tag, { 2, 1, "review", none });
        run(tag, { 3, 1, "deep-work", "#27AE60" });
        run(tag, { 4, 2, "on-site", "#2980B9" });
        run(tag, { 5, 3, "phone", none });

        // user_id, entity_type and entity_id as bare numbers: user 1 gets the pairs (1,1) and
        // (2,2), user 2 gets (1,4).
        const char* favourite = "INSERT INTO workspace_items(user_id, entity_type, entity_id) VALUES(?, ?, ?)";
        run(favourite, { 1, 1, 1 });
        run(favourite, { 1, 2, 2 });
        run(favourite, { 2, 1, 4 });

        const char* entry
            = "INSERT INTO time_entries(id, user_id, notes, project_id, task_id, started_ms, stopped_ms, duration,"
              " billable, is_locked, is_closed, is_billed) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
        // duration is derived in whole seconds from the millisecond times: 9:00 to 10:30 is
        // 5,400,000 ms, stored as 5400.
        auto addEntry = [&](int id, int userId, const char* notes, const QVariant& projectId, const QVariant& taskId,
                            qint64 start, qint64 stop, bool billable, bool locked, bool closed, bool billed) {
            run(entry,
                { id, userId, notes, projectId, taskId, start, stop, (stop - start) / 1000, billable ? 1 : 0,
                    locked ? 1 : 0, closed ? 1 : 0, billed ? 1 : 0 });
        };
        addEntry(1, 1, "Homepage wireframes", 1, 1, localMs(nowMs, 1, 9, 0), localMs(nowMs, 1, 10, 30), true, false,
            false, false);
        // Entry 1 is the only tagged entry, with tags 1 and 3 in positions 0 and 1.
        run("INSERT INTO time_entry_tags(entry_id, tag_id, position) VALUES(?, ?, ?)", { 1, 1, 0 });
        run("INSERT INTO time_entry_tags(entry_id, tag_id, position) VALUES(?, ?, ?)", { 1, 3, 1 });
        addEntry(
            2, 1, "Team sync", 2, none, localMs(nowMs, 1, 11, 0), localMs(nowMs, 1, 12, 0), false, false, false, false);
        // Entry 3 is locked but neither closed nor billed.
        addEntry(3, 1, "Competitor analysis", 3, none, localMs(nowMs, 3, 14, 0), localMs(nowMs, 3, 16, 0), false, true,
            false, false);
        // Entry 4 lies nine days back and is both closed and billed; it is the only one that old.
        addEntry(
            4, 1, "Invoice 12 work", 1, 2, localMs(nowMs, 9, 10, 0), localMs(nowMs, 9, 11, 0), true, false, true, true);
        addEntry(5, 2, "Release notes", 4, 5, localMs(nowMs, 1, 13, 0), localMs(nowMs, 1, 14, 15), true, false, false,
            false);
        // Entries 6 and 7 belong to users 4 and 5, on projects of their own tenants 2 and 3.
        addEntry(6, 4, "Kick-off workshop", 5, 6, localMs(nowMs, 2, 9, 0), localMs(nowMs, 2, 11, 0), true, false, false,
            false);
        addEntry(7, 5, "Customer calls", 6, none, localMs(nowMs, 1, 8, 0), localMs(nowMs, 1, 9, 30), false, false,
            false, false);
        store.commit();
    } catch (...) {
        store.rollback();
        throw;
    }
}

// Only the password and the Google account are filled in; the rest of the text is fixed.
QStringList DemoSeed::summary(const QString& password)
{
    return {
        QStringLiteral("Demo data (every account's password: %1)").arg(password),
        QStringLiteral("  tenant 1 \"Dorvik Demo\": ada@dorvik.test, grace@dorvik.test, "
                       "otp@dorvik.test (requires two-factor verification)"),
        QStringLiteral("  tenant 2 \"Strict Works\" (project, task and description required): strict@dorvik.test"),
        QStringLiteral("  tenant 3 \"Duration Co\" (duration_only): duration@dorvik.test"),
        QStringLiteral("  Google sign-in (stand-in Google at /google/): %1 in tenant 1; a Google account signs in as"
                       " the user with its address")
            .arg(GoogleStandIn::defaultAccount()),
    };
}

} // namespace dorvik::devserver
