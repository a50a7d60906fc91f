// Alerts on the real backend: a QMessageBox found on screen and answered as a user would, by a
// button, Escape or closing the window.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QDialogButtonBox>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <functional>

#include "platform/linux/alerts/alert.h"

namespace nubrio::linux_platform {
namespace {

// Runs `answer` on the alert as soon as it is on screen; `answer` must close it. An alert that stays
// open is a failure, and is then ended so the test does not hang.
void whenAlertShows(std::function<void(QMessageBox&)> answer) {
    // The timer has no parent and deletes itself through deleteLater. Every 10 ms it looks for the
    // alert. runModal blocks in the alert's own event loop, so only timers that loop runs can
    // reach the box.
    auto* poll = new QTimer;
    // The alert has 30 s to appear before the poll gives up with a failure.
    const QDeadlineTimer deadline(30000);
    // Everything is captured by value because whenAlertShows returns before the alert exists. The
    // lambda runs later, inside the loop that runModal starts.
    QObject::connect(poll, &QTimer::timeout, [poll, answer, deadline] {
        // activeModalWidget gives the topmost modal widget. qobject_cast gives null when there is
        // none or when it is not a QMessageBox, so the poll simply tries again on the next tick.
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box && box->isVisible()) {
            // deleteLater waits until control is back in the event loop, so the timer is not
            // destroyed inside its own timeout slot. stop keeps the next tick from running answer
            // a second time.
            poll->deleteLater();
            poll->stop();
            answer(*box);
            // The watchdog uses the box as its context object. If the box is destroyed first, Qt
            // drops the call. If the box is still there after 10 s, the test fails and done(0)
            // ends its loop so runModal returns instead of hanging.
            QTimer::singleShot(10000, box, [box] {
                ADD_FAILURE() << "the alert did not close";
                box->done(0);
            });
        } else if (deadline.hasExpired()) {
            // Polling also stops once the 30 s have passed with no alert on screen.
            poll->deleteLater();
            poll->stop();
            ADD_FAILURE() << "no alert appeared";
        }
    });
    // This is armed before runModal is called, so the first tick fires inside the event loop the
    // alert runs.
    poll->start(10);
}

// The buttons as they appear on screen, left to right.
std::vector<QPushButton*> buttonsOnScreen(QMessageBox& box) {
    // Buttons are read from the QDialogButtonBox the message box holds. Hidden ones are skipped,
    // so the list matches what a user sees.
    std::vector<QPushButton*> buttons;
    for (QAbstractButton* button : box.findChild<QDialogButtonBox*>()->buttons())
        if (button->isVisible()) buttons.push_back(static_cast<QPushButton*>(button));
    // The buttons are sorted by their x position in the box's coordinates, because the layout can
    // order them differently from how they were added. For example, Cancelar at x=200 and
    // Reiniciar at x=300 give {Cancelar, Reiniciar}.
    std::sort(buttons.begin(), buttons.end(), [&](QPushButton* a, QPushButton* b) {
        return a->mapTo(&box, QPoint(0, 0)).x() < b->mapTo(&box, QPoint(0, 0)).x();
    });
    return buttons;
}

// Mnemonic markers are removed so a label compares as shown. For example, "&Aceptar" becomes
// "Aceptar".
QStringList labels(const std::vector<QPushButton*>& buttons) {
    QStringList result;
    for (QPushButton* button : buttons) result << button->text().remove(QLatin1Char('&'));
    return result;
}

// The Escape press is delivered synchronously through sendEvent, as if from the keyboard, so the
// box's own Escape handling picks the answer.
void pressEscape(QMessageBox& box) {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(&box, &press);
}

// runModal answers 1000 plus the index of the chosen button. The first button gives 1000 and the
// second gives 1001. Escape and closing the window, with no dismissal index given, also give 1000.
TEST(LinuxAlerts, ConfirmationShowsItsButtonsInOrderAndAnswersByIndex) {
    // The text holds '<' and '&', so any reading of it as markup would change what is shown.
    const platform::Alert alert{
        "¿Reiniciar el procesamiento?", "Se detendrá el trabajo <en curso> & se reanudará.", {"Cancelar", "Reiniciar"}};
    struct Case {
        const char* how;
        std::function<void(QMessageBox&, const std::vector<QPushButton*>&)> answer;
        int expected;
    };
    const Case cases[] = {
        {"first button", [](QMessageBox&, const auto& buttons) { buttons[0]->click(); }, 1000},
        {"second button", [](QMessageBox&, const auto& buttons) { buttons[1]->click(); }, 1001},
        {"Escape", [](QMessageBox& box, const auto&) { pressEscape(box); }, 1000},
        {"closing the window", [](QMessageBox& box, const auto&) { box.close(); }, 1000},
    };
    // A fresh alert is shown for each case. Capturing c by reference is fine here because runModal
    // blocks until the answer has run.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        whenAlertShows([&](QMessageBox& box) {
            const std::vector<QPushButton*> buttons = buttonsOnScreen(box);
            // The title is "Nubrio" even though the alert does not carry one.
            EXPECT_EQ(box.windowTitle(), QStringLiteral("Nubrio"));
            EXPECT_EQ(box.icon(), QMessageBox::NoIcon);
            EXPECT_EQ(box.text(), QStringLiteral("¿Reiniciar el procesamiento?"));
            EXPECT_EQ(box.informativeText(), QStringLiteral("Se detendrá el trabajo <en curso> & se reanudará."));
            // Only labels showing the headline or the informative text are counted. Both must be
            // plain text, and there must be exactly two, so neither text is missing or doubled.
            int textLabels = 0;
            for (const QLabel* label : box.findChildren<QLabel*>()) {
                if (label->text() != box.informativeText() && label->text() != box.text()) continue;
                ++textLabels;
                EXPECT_EQ(label->textFormat(), Qt::PlainText) << "shown as written, not as markup";
            }
            EXPECT_EQ(textLabels, 2);
            EXPECT_EQ(labels(buttons), (QStringList{QStringLiteral("Cancelar"), QStringLiteral("Reiniciar")}));
            // With the wrong number of buttons, buttons[1] would be out of range. The box is just
            // closed so runModal returns; the label check above has already failed.
            if (buttons.size() == 2) {
                // The first button is the default, so Return picks index 0.
                EXPECT_TRUE(buttons[0]->isDefault());
                c.answer(box, buttons);
            } else {
                box.close();
            }
        });
        EXPECT_EQ(LinuxAlerts().runModal(alert), c.expected);
    }
}

// The fourth field, 1, is the index that dismissing picks, so Escape and closing both give 1000 +
// 1 = 1001.
TEST(LinuxAlerts, DismissingChoosesTheButtonThatChangesNothing) {
    // The browser alert: "Descargar Chrome" acts, "Cerrar" does not.
    const platform::Alert alert{"Abrí Nubrio en Chrome o Edge", "…", {"Descargar Chrome", "Cerrar"}, 1};
    const std::pair<const char*, std::function<void(QMessageBox&)>> dismissals[] = {
        {"Escape", pressEscape},
        {"closing the window", [](QMessageBox& box) { box.close(); }},
    };
    for (const auto& [how, dismiss] : dismissals) {
        SCOPED_TRACE(how);
        whenAlertShows([&](QMessageBox& box) {
            // Even though dismissing goes to the second button, the first stays the default.
            EXPECT_TRUE(buttonsOnScreen(box)[0]->isDefault()) << "the first stays the default for Return";
            dismiss(box);
        });
        EXPECT_EQ(LinuxAlerts().runModal(alert), 1001);
    }
}

// LinuxAlerts takes a function that says whether the program is terminating. It is read here as a
// captured flag the answer sets.
TEST(LinuxAlerts, TheProgramsEndDismissesAnOpenAlertAndShowsNoMore) {
    const platform::Alert alert{"Abrí Nubrio en Chrome o Edge", "…", {"Descargar Chrome", "Cerrar"}, 1};
    bool terminating = false;
    LinuxAlerts alerts([&] { return terminating; });
    // What the application's termination does to a modal alert: its event loop is ended from inside.
    whenAlertShows([&](QMessageBox&) {
        terminating = true;
        // Ending the event loop from inside is what runModal must turn into the dismissal answer,
        // 1001.
        QCoreApplication::exit(0);
    });
    EXPECT_EQ(alerts.runModal(alert), 1001);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    // No whenAlertShows is armed for this call. It must therefore return 1001 without a box ever
    // waiting on screen.
    EXPECT_EQ(alerts.runModal(alert), 1001) << "shown no more";
}

TEST(LinuxAlerts, WithoutButtonsShowsOneSpanishOkWithOrWithoutQtTranslation) {
    const platform::Alert alert{"No se pudo abrir Nubrio", "Falta el navegador.", {}};
    // The translation is installed in the second pass and is not removed afterwards. The label
    // must be "Aceptar" with Qt's own Spanish text and without it.
    for (const bool translated : {false, true}) {
        SCOPED_TRACE(translated ? "Qt's Spanish translation" : "no translation");
        if (translated) {
            ASSERT_TRUE(installSpanishTranslation()) << "qt6-translations-l10n provides qtbase_es.qm";
        }
        for (const bool escape : {false, true}) {
            whenAlertShows([&](QMessageBox& box) {
                const std::vector<QPushButton*> buttons = buttonsOnScreen(box);
                EXPECT_EQ(labels(buttons), QStringList{QStringLiteral("Aceptar")});
                EXPECT_EQ(box.icon(), QMessageBox::NoIcon);
                // With no buttons, Escape is used so that buttons[0] is never read from an empty
                // list.
                if (escape || buttons.empty())
                    pressEscape(box);
                else
                    buttons[0]->click();
            });
            EXPECT_EQ(LinuxAlerts().runModal(alert), 1000);
        }
    }
}

// A bold headline is shown whole, a long one on lines of its own: QMessageBox sized its label before
// the bold font counted and cut the rest off at the right edge.
TEST(LinuxAlerts, TheHeadlineIsShownWhole) {
    // The first headline fits on one line. The second is long enough to be broken into several
    // lines.
    const char* const headlines[] = {
        "Nubrio todavía no está instalado en esta computadora",
        "No se pudo cambiar el inicio con la sesión del escritorio porque la carpeta de inicio no existe más",
    };
    for (const char* headline : headlines) {
        SCOPED_TRACE(headline);
        whenAlertShows([&](QMessageBox& box) {
            // "qt_msgbox_label" is the object name QMessageBox gives the label that shows its main
            // text.
            const QLabel* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
            ASSERT_NE(label, nullptr);
            // Each line break must take the place of a space, so joining the lines with spaces
            // gives back the headline exactly.
            EXPECT_EQ(label->text().replace(QLatin1Char('\n'), QLatin1Char(' ')), QString::fromUtf8(headline));
            // Each line is measured with the label's own font, which is bold here, and must fit
            // inside the label's content width.
            for (const QString& line : label->text().split(QLatin1Char('\n')))
                EXPECT_LE(label->fontMetrics().horizontalAdvance(line), label->contentsRect().width()) << line.toStdString();
            box.close();
        });
        // The answer is not checked here; only the layout matters.
        LinuxAlerts().runModal({headline, "Cerrá la app y abrila desde donde la instales.", {}});
    }
}

}  // namespace
}  // namespace nubrio::linux_platform
