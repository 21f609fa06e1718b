#pragma once

// Answering the modal message boxes that code under test opens. A box's exec() blocks the
// test's call, so a timer running in the box's own event loop looks for it and clicks.
//
//     ModalAnswerer answerer(QMessageBox::Yes);
//     window.set_single_ip();                  // returns once the box has been answered
//     QCOMPARE(answerer.seen().size(), 1);
//     QCOMPARE(answerer.seen().first().title, QString("Confirm"));

#include <QAbstractButton>
#include <QApplication>
#include <QList>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

// What one answered box showed, and the button that was clicked.
struct SeenBox
{
    QString title;
    QString text;
    Qt::TextFormat text_format = Qt::AutoText;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    QMessageBox::StandardButton clicked = QMessageBox::NoButton;
};

// While it lives, answers every QMessageBox that becomes the active modal widget with
// `answer`, and records each one. A box without that button gets its escape button (or
// is rejected), so a wrong expectation fails the test instead of hanging it.
class ModalAnswerer : public QObject
{
public:
    // Often enough that a test does not wait noticeably; rarely enough to cost nothing.
    static constexpr int POLL_MS = 20;

    explicit ModalAnswerer(
        QMessageBox::StandardButton answer = QMessageBox::Ok, QObject *parent = nullptr)
        : QObject(parent)
        , _answer(answer)
    {
        _timer.setInterval(POLL_MS);
        QObject::connect(&_timer, &QTimer::timeout, this, [this] { _poll(); });
        _timer.start();
    }

    void set_answer(QMessageBox::StandardButton answer) { _answer = answer; }
    const QList<SeenBox> &seen() const { return _seen; }
    void clear() { _seen.clear(); }

private:
    void _poll()
    {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box || !box->isVisible() || box == _last_answered)
            return;
        SeenBox seen;
        seen.title = box->windowTitle();
        seen.text = box->text();
        seen.text_format = box->textFormat();
        seen.icon = box->icon();
        seen.buttons = box->standardButtons();
        _last_answered = box;

        QAbstractButton *button = box->button(_answer);
        if (!button)
            button = box->escapeButton();
        if (button) {
            seen.clicked = box->standardButton(button);
            _seen.append(seen);
            button->click();
        } else {
            _seen.append(seen);
            box->reject();
        }
    }

    QMessageBox::StandardButton _answer;
    QTimer _timer;
    QPointer<QMessageBox> _last_answered;
    QList<SeenBox> _seen;
};
