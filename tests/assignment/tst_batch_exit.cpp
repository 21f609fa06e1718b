// Closing the window during a batch: it goes within a second and nothing crashes, also
// when the worker is inside an exchange or waiting for the operator's answer.
#include "app/ip_config_tool.h"
#include "support/batch_support.h"
#include "support/modal.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPointer>
#include <QSpinBox>
#include <QTimer>
#include <QtTest>

namespace {
// How soon the window must be gone once it is closed.
constexpr qint64 EXIT_LIMIT_MS = 1000;

// Starts a batch in w, answering only its confirmation.
void start_confirmed(IPConfigTool &w, int count)
{
    w.batch_count->setValue(count);
    ModalAnswerer answerer(QMessageBox::Yes);
    w.start_batch();
}
} // namespace

class TestBatchExit : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QApplication::setStyle("Fusion"); }
    void close_inside_an_exchange();
    void close_while_the_prompt_is_open();
};

// The unit never answers GET: the worker sits in a 5 s exchange when the window goes.
void TestBatchExit::close_inside_an_exchange()
{
    SimSegment segment;
    QString error;
    QVERIFY2(start_segment(segment, { { "get-timeout" } }, &error), qPrintable(error));

    auto *w = new IPConfigTool;
    start_confirmed(*w, 2);
    QTRY_VERIFY_WITH_TIMEOUT(
        commands_received(segment, 0).contains(TCP_CMD_NET_CONFIG_GET), RUN_LIMIT_MS);

    QElapsedTimer clock;
    clock.start();
    delete w;
    const qint64 took = clock.elapsed();
    QVERIFY2(took < EXIT_LIMIT_MS, qPrintable(QStringLiteral("took %1 ms").arg(took)));
}

// The prompt between units is open (the worker blocked on the operator) when the window is
// destroyed from inside the prompt's own event loop.
void TestBatchExit::close_while_the_prompt_is_open()
{
    SimSegment segment;
    QString error;
    QVERIFY2(start_segment(segment, { {} }, &error), qPrintable(error));

    QPointer<IPConfigTool> w = new IPConfigTool;
    start_confirmed(*w, 2);

    qint64 took = -1;
    QString title;
    QTimer closer;
    connect(&closer, &QTimer::timeout, this, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box || !w)
            return;
        title = box->windowTitle();
        closer.stop();
        QElapsedTimer clock;
        clock.start();
        delete w.data();
        took = clock.elapsed();
    });
    closer.start(ModalAnswerer::POLL_MS);
    QTRY_VERIFY_WITH_TIMEOUT(took >= 0, RUN_LIMIT_MS);
    QCOMPARE(title, QString("Next Device (2/2)"));
    QVERIFY(w.isNull());
    QVERIFY2(took < EXIT_LIMIT_MS, qPrintable(QStringLiteral("took %1 ms").arg(took)));
    QVERIFY2(!QApplication::activeModalWidget(), "a box outlived the window");
}

QTEST_MAIN(TestBatchExit)
#include "tst_batch_exit.moc"
