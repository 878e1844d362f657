// The sharing operations the QML calls: sharing an application or the
// desktop, ending it, granting and withdrawing remote control of it, and the
// remote input this user sends to another member's shared application.

#include "CMyKorvan.h"

#include "FrontViews.h"
#include "ParticipantListModel.h"

#include "AppShare/AppSharing.h"
#include "AppShare/RemoteControl.h"
#include "AppShare/SharingPackets.h"
#include "engine/BaseTCP.h"
#include "engine/ChannelTable.h"

#include <QDebug>
#include <QPoint>

namespace {

// The last pointer position sent; a repeat is not sent again.
QPoint g_lastMove(0, 0);

// The record kind of a button press or release; 0 for other buttons.
int buttonKind(int button, bool press)
{
    const int down = button == Qt::LeftButton     ? sharing::kLeftDown
                     : button == Qt::RightButton  ? sharing::kRightDown
                     : button == Qt::MiddleButton ? sharing::kMiddleDown
                                                  : 0;
    return down && !press ? down + 1 : down;
}

} // namespace

void CMyKorvan::sendShareState(uint32_t state)
{
    unsigned char m[msg::kHeaderBytes];
    msg::writeHeader(m, msg::kSharingState, crc_of_num(0), state);
    send_data(m, sizeof m, false, false);
}

void CMyKorvan::slot_shareApp(QString target)
{
    AppSharing *sharing = appSharing();
    unshareAllWindows();
    if (m_avf.get()) {
        releasePlayer();
        stop_preview_video(true);
    }
    setIsVideoplay(false);
    for (uint64_t window : sharing->GetWindowList()) {
        if (sharing->GetQCaption(window) != target || sharing->isShareWindow(window))
            continue;
        sharing->ShareWindow(window);
        if (!m_isShare) {
            setIsShare(true);
            sendShareState(2);
        }
        break;
    }
    slot_checkAppShare();
    try {
        sharing->Start();
    } catch (const KorvanException &e) {
        qWarning().noquote() << "WARNING:" << e.what();
    }
}

void CMyKorvan::slot_unshareApp(QString target)
{
    AppSharing *sharing = appSharing();
    sharing->Stop();
    for (uint64_t window : sharing->GetSharedWindows())
        if (sharing->GetQCaption(window) == target)
            sharing->UnshareWindow(window);
    slot_checkAppShare();
}

void CMyKorvan::slot_enableAppCtrl(int num)
{
    if (num <= 0 || moderator.load() <= 0)
        return;
    if (EnableControl(cname_of_num(num)) == 5) {
        // Input relayed by the server could be anybody's: it is taken only
        // over a direct link, and this member has none.
        const QString who = QString::fromUtf8(cname_of_num(num)).section(QLatin1Char('/'), 0, 0);
        if (IFrontViews *views = frontViews())
            views->showPopUp(tr("%1 has no direct connection to you. Control of your shared applications is "
                                "given only over a direct connection, where nobody else can send input in "
                                "that member's name.")
                                 .arg(who.toHtmlEscaped()),
                             QString(), tr("Control not given"), QVariantMap());
        return;
    }
    // One member holds control at a time.
    for (int row = 0; row < m_participants->rowCount(); ++row) {
        const int other = m_participants->data(m_participants->index(row), ParticipantListModel::NumRole).toInt();
        if (other > 0 && other != num && m_participants->getAppCtrlState(other)) {
            m_participants->setAppCtrlState(other, false);
            DisableControl(cname_of_num(other));
        }
    }
    m_participants->setAppCtrlState(num, true);
    AppSharing *sharing = appSharing();
    for (uint64_t window : sharing->GetSharedWindows())
        sharing->MoveWindowToForeground(window);
}

void CMyKorvan::slot_disableAppCtrl(int num)
{
    if (num <= 0 || moderator.load() <= 0)
        return;
    m_participants->setAppCtrlState(num, false);
    DisableControl(cname_of_num(num));
}

void CMyKorvan::slot_sendAppShareKey(int key, QString text, bool isUp)
{
    if (!m_isAppCtrl)
        return;
    // The sharer reads the command key as Meta: Control and Meta change places.
    if (key == Qt::Key_Control)
        key = Qt::Key_Meta;
    else if (key == Qt::Key_Meta)
        key = Qt::Key_Control;
    int character = text.isEmpty() ? 0 : text.at(0).unicode();
    if (character == 127)
        character = 8;
    sendMessage(isUp ? sharing::kKeyUp : sharing::kKeyDown, 0, key, character);
}

void CMyKorvan::slot_sendAppShareMouseMoved(int, int, int x, int y)
{
    if (!m_isAppCtrl || QPoint(x, y) == g_lastMove)
        return;
    g_lastMove = QPoint(x, y);
    sendMessage(sharing::kMouseMove, 0, x, y);
}

void CMyKorvan::slot_sendAppShareMousePressed(int button, int, int x, int y)
{
    if (m_isAppCtrl && buttonKind(button, true))
        sendMessage(buttonKind(button, true), 0, x, y);
}

void CMyKorvan::slot_sendAppShareMouseReleased(int button, int, int x, int y)
{
    if (m_isAppCtrl && buttonKind(button, false))
        sendMessage(buttonKind(button, false), 0, x, y);
}

void CMyKorvan::slot_sendAppShareMouseWheel(int, int, int x, int y)
{
    if (!m_isAppCtrl)
        return;
    sendMessage(sharing::kWheel, 0, x, y);
}
