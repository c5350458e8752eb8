/*
 * Builds the about dialog and the placeholder expansion its texts go through. Every label is made
 * by MakeLabel, which passes its text through ExpandAboutText, so "%P", "%V" and "%C" become the
 * program name, the dotted version and the translated notice line at the moment the widget is
 * built. The dialog holds two tabs, the about page and a scrolling credits page. Reset returns the
 * tab, the credits scroll position and the keyboard focus to their starting state, so a box that
 * is shown again opens the same way each time.
 */
#include "ui/AboutBox.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabWidget>
#include <QVBoxLayout>

namespace qb {

namespace {

// Only marked for translation here; ExpandAboutText translates it under the same context each time
// it meets "%C".
constexpr char NoticeLine[] = QT_TRANSLATE_NOOP(
    "qb::TAboutBox", "本程序是自由软件，在 GNU 通用公共许可证第 3 版或更高版本的条款下分发，不提供任何担保。");

QLabel* MakeLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(ExpandAboutText(text), parent);
    label->setWordWrap(true);
    // Plain text, so characters in a translation or an expansion that look like markup are shown
    // as written.
    label->setTextFormat(Qt::PlainText);
    return label;
}

} // namespace

QString ClientVersionText() {
    return QStringLiteral("%1.%2.%3.%4")
        .arg(ClientVersionParts[0])
        .arg(ClientVersionParts[1])
        .arg(ClientVersionParts[2])
        .arg(ClientVersionParts[3]);
}

QString ExpandAboutText(QString text) {
    // One pass, so a replacement that itself contains a placeholder stays as it is.
    QString out;
    out.reserve(text.size());
    // A "%" followed by any other character, or standing last, is copied unchanged: "%X" stays
    // "%X" and "100%" stays "100%".
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == u'%' && i + 1 < text.size()) {
            const QChar c = text[i + 1];
            if (c == u'P') {
                out += QString::fromUtf8(ProgramName);
                // Steps past the placeholder letter so it is not copied as well.
                ++i;
                continue;
            }
            if (c == u'V') {
                out += ClientVersionText();
                ++i;
                continue;
            }
            if (c == u'C') {
                out += QCoreApplication::translate("qb::TAboutBox", NoticeLine);
                ++i;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

TAboutBox::TAboutBox(QWidget* parent) : QDialog(parent) {
    setWindowTitle(ExpandAboutText(tr("关于 %P")));
    auto* layout = new QVBoxLayout(this);
    FPages = new QTabWidget(this);

    auto* about = new QWidget(FPages);
    auto* aboutLayout = new QVBoxLayout(about);
    // The title is the bare program name, drawn six points larger than the default font and in
    // bold.
    auto* title = MakeLabel(QStringLiteral("%P"), about);
    QFont big = title->font();
    big.setPointSize(big.pointSize() + 6);
    big.setBold(true);
    title->setFont(big);
    aboutLayout->addWidget(title);
    aboutLayout->addWidget(MakeLabel(tr("版本 %V"), about));
    aboutLayout->addWidget(MakeLabel(tr("Linux 桌面语音聊天客户端。"), about));
    aboutLayout->addWidget(MakeLabel(QStringLiteral("%C"), about));
    aboutLayout->addStretch(1);
    FPages->addTab(about, tr("关于"));

    FCredits = new QScrollArea(FPages);
    // The inner widget follows the viewport's width, so the credits label wraps instead of
    // scrolling sideways; only the vertical bar is left, and Reset rewinds it.
    FCredits->setWidgetResizable(true);
    auto* credits = new QWidget(FCredits);
    auto* creditsLayout = new QVBoxLayout(credits);
    creditsLayout->addWidget(MakeLabel(tr("%P 使用了以下自由软件库，谨此致谢：\n\n"
                                          "Qt 6 — 图形界面\n"
                                          "Speex — 语音编码\n"
                                          "Opus — 语音编码\n"
                                          "libgsm — GSM 06.10 语音编码\n"
                                          "PulseAudio 与 ALSA — 声音输入与输出\n"
                                          "libevdev、XInput 2 与 hidapi — 系统热键与耳机按键\n"
                                          "libcurl — 网页数据\n"),
                                       credits));
    creditsLayout->addStretch(1);
    FCredits->setWidget(credits);
    FPages->addTab(FCredits, tr("致谢"));
    layout->addWidget(FPages);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    // Kept so that Reset can give the OK button the focus.
    FOk = buttons->button(QDialogButtonBox::Ok);
    FOk->setText(tr("确定"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    layout->addWidget(buttons);
    resize(420, 300);
}

// Meant to be called before each showing; it touches only the tab, the scroll bar and the focus,
// and leaves the texts alone.
void TAboutBox::Reset() {
    FPages->setCurrentIndex(0);
    FCredits->verticalScrollBar()->setValue(0);
    FOk->setFocus();
}

} // namespace qb
