/*
 * Picks between the Chinese source texts and the English translation embedded in the program, and
 * installs the choice on the application. ChooseUiLanguage decides from the command-line tag or,
 * when that is empty, from the first of the system's preferred languages. InstallTranslation first
 * removes any translator it installed before, found by its object name among the application's
 * direct children, then loads and installs a new one only for English. UiText looks a text up
 * through whatever translator is installed at the time.
 */
#include "ui/Translation.h"

#include "base/AsciiText.h"
#include "base/LogFile.h"

#include <QApplication>
#include <QLocale>
#include <QTranslator>
#include <algorithm>
#include <cctype>

namespace qb {

namespace {

// The object name marks the translators created here, so a later call finds and removes exactly
// these among the application's children.
constexpr char TranslatorName[] = "quillback-ui-translation";
constexpr char EnglishFile[] = ":/i18n/quillback_en.qm";

// "en", "EN", "en_US", "en-GB", "en_US.UTF-8": the language part before the first separator.
bool IsEnglish(std::string_view tag) {
    // "en_US": the first two letters match ignoring case and the third is '_', so English; "eng"
    // fails on 'g'; "e" is too short.
    if (tag.size() < 2 || !SameTextIgnoringCase(tag.substr(0, 2), "en")) return false;
    return tag.size() == 2 || tag[2] == '_' || tag[2] == '-' || tag[2] == '.' || tag[2] == '@';
}

} // namespace

TUiLanguage ChooseUiLanguage(std::string_view lang, const std::vector<std::string>& preferred) {
    // A non-empty tag decides alone and the preferred list is ignored; "C" or "zh_CN" give
    // Chinese.
    if (!lang.empty()) return IsEnglish(lang) ? TUiLanguage::English : TUiLanguage::Chinese;
    return !preferred.empty() && IsEnglish(preferred.front()) ? TUiLanguage::English : TUiLanguage::Chinese;
}

void InstallTranslation(QApplication& app, const std::string& lang) {
    // Removing before deciding means switching back to Chinese leaves no translator installed at
    // all.
    for (QTranslator* old :
         app.findChildren<QTranslator*>(QString::fromLatin1(TranslatorName), Qt::FindDirectChildrenOnly)) {
        QCoreApplication::removeTranslator(old);
        delete old;
    }
    std::vector<std::string> preferred;
    if (lang.empty())
        for (const QString& tag : QLocale::system().uiLanguages())
            preferred.push_back(tag.toStdString());
    // Chinese needs no translator, since the source texts are already Chinese.
    if (ChooseUiLanguage(lang, preferred) != TUiLanguage::English) return;
    // Parented to the application so the next call finds it through findChildren and the
    // application frees it.
    auto* translator = new QTranslator(&app);
    translator->setObjectName(QString::fromLatin1(TranslatorName));
    if (!translator->load(QString::fromLatin1(EnglishFile))) {
        // The texts stay Chinese, which every part of the program can show.
        std::string why = "cannot load "; // not a temporary + text: GCC 12 misreports that as out of bounds
        why += EnglishFile;
        Log(lvWarning, lcAll, "InstallTranslation", why);
        delete translator;
        return;
    }
    QCoreApplication::installTranslator(translator);
}

std::string UiText(const char* context, const char* source) {
    return QCoreApplication::translate(context, source).toStdString();
}

} // namespace qb
