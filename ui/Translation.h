#pragma once

// The language of the user interface. Every text is written in Chinese, which is the source language and the
// default; English comes from the translation embedded in the program. The choice is made once at start, before
// the first window is built: nothing retranslates a window that already shows its texts.

#include <string>
#include <string_view>
#include <vector>

class QApplication;

namespace qb {

enum class TUiLanguage { Chinese, English };

// `lang` as given on the command line: "en", "en_US", "en-GB" choose English; "zh…", "C" and anything else keep
// Chinese; empty follows `preferred`, the desktop's preferred languages best first (QLocale's uiLanguages):
// English when the first is English, Chinese otherwise.
TUiLanguage ChooseUiLanguage(std::string_view lang, const std::vector<std::string>& preferred);

// Installs the chosen translation into `app`, replacing one installed before (so "zh" after "en" goes back to
// Chinese). An empty `lang` asks the system locale. GUI thread only.
void InstallTranslation(QApplication& app, const std::string& lang);

// The translation of one source text of `context`, for the Qt-free text helpers of the dialogs; the source itself
// when no translation is installed. lupdate reads these calls as it reads QCoreApplication::translate.
std::string UiText(const char* context, const char* source);

} // namespace qb
