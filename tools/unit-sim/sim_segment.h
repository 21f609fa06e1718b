#pragma once

// Simulated sensor units on one Ethernet segment: they answer discovery requests and the
// command protocol like real units. Used in-process by the tests and by the unit-sim program.

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <array>
#include <memory>
#include <optional>

// Misbehaviours a unit can be given, one flag each.
enum class SimFault {
    Silent, // never answers discovery
    RefuseWrite, // SET reply 01
    RefuseSave, // SAVE reply 01
    CloseOnSave, // closes the connection instead of answering SAVE
    GetInvalid, // GET reply of 42 zero bytes
    GetTimeout, // never answers GET
    WrongMagic, // every reply's magic wrong
    BadCrc, // every reply's CRC wrong
    Dribble, // replies sent one byte at a time, a few ms apart
    NoSerial, // empty serial number
    OddTexts, // model and serial with markup and non-ASCII characters
};

inline uint qHash(SimFault fault, uint seed = 0)
{
    return ::qHash(static_cast<int>(fault), seed);
}

// "silent", "refuse-write", ...: the names the command line uses.
std::optional<SimFault> sim_fault_from_name(const QString &name);
QString sim_fault_name(SimFault fault);

struct SimUnitConfig
{
    QByteArray mac; // 6 bytes
    QString product_name, product_model, serial_number;
    QString part_number; // non-empty => 106-byte discovery reply
    std::array<quint8, 4> firmware { { 1, 0, 0, 0 } };
    QString ip;
    quint16 tcp_port = 6000;
    QString mask, broadcast, gateway, remote_ip;
    quint16 udp_port = 0, remote_udp_port = 0, discovery_port = 0, broadcast_port = 0;
    quint8 config_source = 0, use_flash_config = 0;
    QSet<SimFault> faults;
};

// Unit number n (0-based) of a consecutive series: ip = base + n, MAC 02:00:00:00:xx:xx,
// serial "SN" + number.
SimUnitConfig make_sim_unit(int n, const QString &base_ip);

class SimSegmentWorker;
class QThread;

// Any number of simulated units; runs its sockets on a thread of its own, so a test's
// main thread may block (e.g. the window's 3 s wait) without stalling the units.
// Every method is thread-safe and may be called before or after start().
class SimSegment : public QObject
{
    Q_OBJECT
public:
    explicit SimSegment(QObject *parent = nullptr);
    ~SimSegment() override; // stops

    int add_unit(const SimUnitConfig &unit); // returns its index; powered on
    void set_powered(int unit, bool on); // off: no discovery reply, TCP server closed
    void set_fault(int unit, SimFault fault, bool on);
    void set_reboot_ms(int ms); // default 1000
    void set_journal_path(const QString &path); // JSON lines; optional
    // Discovery on 0.0.0.0:5000 (reuse), one TCP server per unit.
    bool start(QString *error = nullptr);
    void stop();

    QString unit_ip(int unit) const; // its current address (changes after a saved reset)
    SimUnitConfig unit_config(int unit) const; // current state incl. flash configuration
    QList<QJsonObject> journal() const; // every entry so far (frames, requests, address changes)
    quint64 datagrams_received() const;
    quint64 replies_sent() const;

Q_SIGNALS:
    void journal_entry(const QJsonObject &entry); // emitted from the simulator thread

private:
    friend class SimSegmentWorker;
    struct State;
    std::shared_ptr<State> state_;
    QThread *thread_ = nullptr;
    SimSegmentWorker *worker_ = nullptr;
};
