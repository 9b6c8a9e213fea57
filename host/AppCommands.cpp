/*
 * Routes program commands from later starts. show and status are answered here at once, while
 * toggle, start and stop are kept in m_pending under a fresh id, sent as an app:command event, and
 * answered by app_command_done or by a single-shot time-out. done() removes the entry before
 * answering, so whichever of the reply and the time-out comes first answers, and the other finds
 * nothing.
 */
#include "host/AppCommands.h"

#include "host/HostBridge.h"

#include <QJsonObject>
#include <QTimer>

namespace dorvik {
namespace {

// Both texts from the user interface layer are capped at maxTextLength, so a 501-character status
// is refused with an argument error.
QString checkedText(const CommandArgs& args, const QString& key)
{
    const QString text = args.requireString(key);
    if (text.size() > AppCommands::maxTextLength)
        throw args.invalid(key, QStringLiteral("longer than %1 characters").arg(AppCommands::maxTextLength));
    return text;
}

} // namespace

AppCommands::AppCommands(
    HostBridge& bridge, std::function<void()> showWindow, std::chrono::milliseconds answerWithin, QObject* parent)
    : QObject(parent)
    , m_bridge(&bridge)
    , m_showWindow(std::move(showWindow))
    , m_answerWithin(answerWithin)
    , m_status(startingText())
{
    // The handlers hold a QPointer, so a call after this object is gone still checks its arguments
    // but then does nothing.
    const QPointer<AppCommands> self(this);
    bridge.registerCommand(QStringLiteral("app_set_status"), [self](const CommandArgs& args) -> QJsonValue {
        const QString status = checkedText(args, QStringLiteral("status"));
        if (self)
            self->setStatus(status);
        return QJsonValue::Null;
    });
    bridge.registerCommand(QStringLiteral("app_command_done"), [self](const CommandArgs& args) -> QJsonValue {
        const quint64 id = args.requireU64(QStringLiteral("id"));
        const QString reply = checkedText(args, QStringLiteral("reply"));
        if (self)
            self->done(id, reply);
        return QJsonValue::Null;
    });
}

AppCommands::~AppCommands()
{
    // Nobody waits for ever on a program that ends.
    std::map<quint64, Answer> pending;
    // The map is swapped out before any answer runs, so an answer that reaches back into this
    // object sees an empty m_pending.
    pending.swap(m_pending);
    for (auto& [id, answer] : pending)
        answer(QStringLiteral("Dorvik is ending; the request was not carried out"));
}

QString AppCommands::startingText()
{
    return QStringLiteral("Starting");
}

QString AppCommands::noAnswerText() const
{
    return QStringLiteral("Dorvik did not answer within %1 s; it may still carry the request out")
        .arg(std::chrono::ceil<std::chrono::seconds>(m_answerWithin).count());
}

void AppCommands::run(ProgramCommand command, Answer answer)
{
    switch (command) {
    case ProgramCommand::None:
    case ProgramCommand::Show:
        if (m_showWindow)
            m_showWindow();
        answer({});
        return;
    case ProgramCommand::Status:
        answer(m_status);
        return;
    case ProgramCommand::Toggle:
    case ProgramCommand::Start:
    case ProgramCommand::Stop:
        break;
    }
    // m_bridge is a QPointer, null once the bridge is destroyed, so queued commands are then
    // refused at once.
    if (!m_bridge) {
        answer(QStringLiteral("Dorvik is ending; the request was not carried out"));
        return;
    }
    // With 16 requests waiting, a 17th is answered at once and gets no id.
    if (m_pending.size() >= static_cast<size_t>(maxPending)) {
        answer(QStringLiteral("Too many requests at once; this one was not carried out"));
        return;
    }
    const quint64 id = m_nextId++;
    m_pending.emplace(id, std::move(answer));
    // The caller gets an answer in time whatever the user interface layer does.
    QTimer::singleShot(m_answerWithin, this, [this, id] { done(id, noAnswerText()); });
    m_bridge->emitEvent(QStringLiteral("app:command"),
        QJsonObject { { QStringLiteral("id"), static_cast<qint64>(id) },
            { QStringLiteral("command"), programCommandName(command) } });
}

void AppCommands::setStatus(const QString& status)
{
    m_status = status;
}

void AppCommands::done(quint64 id, const QString& reply)
{
    const auto it = m_pending.find(id);
    if (it == m_pending.end())
        return; // answered already: a late answer after the time-out
    // The answer is moved out and erased before it is called, so an answer that runs a new command
    // cannot disturb this entry.
    Answer answer = std::move(it->second);
    m_pending.erase(it);
    answer(reply);
}

} // namespace dorvik
