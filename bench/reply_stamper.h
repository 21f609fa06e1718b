#pragma once

// Stand-in units for the reply-to-row latency: answers every discovery request with one
// reply per unit, spaced out so that the window handles each reply alone, and notes the
// moment each reply leaves. The first reply waits until the scanner's receive phase has
// begun: a reply that arrives while the scanner sleeps between its two requests waits
// for that phase by design, which would measure the protocol's pause, not our code. Every reply
// carries a new sequence number in the last two firmware bytes, so the row it lands in changes each
// time and shows which reply it holds.

#include <QThread>

#include <atomic>
#include <memory>

class ReplyStamper : public QThread
{
public:
    ReplyStamper(int units, int gap_ms, int first_reply_ms, QObject *parent = nullptr);
    ~ReplyStamper() override; // stops and waits

    void stop();
    bool is_bound() const { return bound_.load(); }
    bool bind_failed() const { return bind_failed_.load(); }

    // When reply number seq left (now_ns() clock), 0 when it has not; seq from the row's
    // firmware text "1.0.H.L" as H * 256 + L.
    qint64 sent_at(int seq) const;
    static int seq_of_firmware(const QString &firmware); // -1 when not ours
    int replies_sent() const { return next_seq_.load(); }

protected:
    void run() override;

private:
    static constexpr int MAX_SEQ = 65536;
    const int units_;
    const int gap_ms_;
    const int first_reply_ms_;
    std::atomic<bool> stop_ { false };
    std::atomic<bool> bound_ { false };
    std::atomic<bool> bind_failed_ { false };
    std::atomic<int> next_seq_ { 0 };
    std::unique_ptr<std::atomic<qint64>[]> stamps_;
};
