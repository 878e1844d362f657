// The program Brevonix with an inspection channel for tests that drive its
// window with real input events: the same start-up, and on standard input,
// one command a line, answered with one line on standard output:
//   where NAME [TEXT | PROPERTY=VALUE]
//                      -> "at NAME X Y W H" (screen coordinates of the first
//                         visible item of that object name whose text holds
//                         TEXT, or whose property has that value) or
//                         "at NAME none"
//   front PROPERTY     -> "front PROPERTY VALUE" (the conference front's)
//   winid              -> "winid N" (the main window's native id)

#include "CMyKorvan.h"
#include "ProgramSteps.h"
#include "QMLManager.h"

#include <QQuickItem>
#include <QQuickView>
#include <QSocketNotifier>

#include <cstdio>
#include <string>
#include <unistd.h>

namespace {

void answer(const QString &text)
{
    std::printf("%s\n", text.toUtf8().constData());
    std::fflush(stdout);
}

bool shown(const QQuickItem *item)
{
    if (!item->isVisible() || item->width() <= 0 || item->height() <= 0)
        return false;
    for (const QQuickItem *i = item; i; i = i->parentItem())
        if (i->opacity() <= 0)
            return false;
    return true;
}

// Depth first through the visual tree, which holds the delegates of views
// and repeaters too.
bool matches(const QQuickItem *item, const QString &filter)
{
    if (filter.isEmpty())
        return true;
    const int eq = filter.indexOf(QLatin1Char('='));
    if (eq > 0)
        return item->property(filter.left(eq).toUtf8().constData()).toString() == filter.mid(eq + 1);
    return item->property("text").toString().contains(filter);
}

QQuickItem *find(QQuickItem *from, const QString &name, const QString &filter)
{
    if (from->objectName() == name && shown(from) && matches(from, filter))
        return from;
    for (QQuickItem *child : from->childItems())
        if (QQuickItem *found = find(child, name, filter))
            return found;
    return nullptr;
}

void run(const QString &line)
{
    const QString verb = line.section(QLatin1Char(' '), 0, 0);
    const QString name = line.section(QLatin1Char(' '), 1, 1);
    QMLManager *manager = qmlManager();
    QQuickView *view = manager ? manager->getView() : nullptr;
    if (verb == QLatin1String("where")) {
        QQuickItem *item = view ? find(view->contentItem(), name, line.section(QLatin1Char(' '), 2)) : nullptr;
        if (!item) {
            answer("at " + name + " none");
            return;
        }
        const QPointF at = item->mapToGlobal(QPointF(0, 0));
        answer(QStringLiteral("at %1 %2 %3 %4 %5")
                   .arg(name)
                   .arg(qRound(at.x()))
                   .arg(qRound(at.y()))
                   .arg(qRound(item->width()))
                   .arg(qRound(item->height())));
    } else if (verb == QLatin1String("front")) {
        QObject *front = QMLManager::front();
        answer("front " + name + " " + (front ? front->property(name.toUtf8().constData()).toString() : "none"));
    } else if (verb == QLatin1String("winid")) {
        answer("winid " + QString::number(view ? view->winId() : 0));
    } else {
        answer("unknown " + verb);
    }
}

void listen()
{
    auto *notifier = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read);
    static std::string pending;
    QObject::connect(notifier, &QSocketNotifier::activated, [notifier] {
        char buf[512];
        const ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
        if (n <= 0) {
            notifier->setEnabled(false);
            return;
        }
        pending.append(buf, size_t(n));
        for (size_t end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
            run(QString::fromStdString(pending.substr(0, end)));
            pending.erase(0, end + 1);
        }
    });
}

} // namespace

int main(int argc, char **argv)
{
    ShellSteps steps = programSteps();
    const auto createViews = steps.createViews;
    steps.createViews = [createViews](MyApp &app) {
        createViews(app);
        listen();
    };
    return shellMain(argc, argv, steps);
}
