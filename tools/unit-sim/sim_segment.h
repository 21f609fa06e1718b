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

// How long a unit is silent after a RESET before it is back, unless told otherwise.
constexpr int SIM_DEFAULT_BOOT_MS = 2000;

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
    ResetOnSet, // on SET: drops the connection with a TCP reset and restarts from flash
    SetIgnored, // SET answered 00, nothing kept
    SaveLost, // SAVE answered 00, nothing stored: back with the old configuration
    NoReturn, // silent for good after a RESET (until powered off and on)
};

// For QSet<SimFault>.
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

// Everything a unit holds. The running configuration is what it answers with (GET included);
// SET only fills `pending`, SAVE copies `pending` into `flash`, and a restart (RESET or power
// on) makes `flash` the running configuration. So a GET after SET still shows the address the
// unit answers at.
// Replies: GET the 42-byte running configuration; SET 00 (01 unless the payload has 40
// bytes); SAVE 00, also with nothing pending; RESET none: the unit closes its connections
// and listener and is silent for the reboot time. Unknown commands and frames with a bad
// CRC or version get no reply. close-on-save stores nothing. reset-on-set answers SET by
// resetting the connection (RST) and restarting as after RESET, nothing written.
struct SimUnitState
{
    SimUnitConfig running; // with the unit's faults
    std::optional<SimUnitConfig> pending;
    SimUnitConfig flash;
    bool powered = true;
    bool rebooting = false; // between RESET and the end of the reboot time
};

// Unit number n (0-based) of a consecutive series: ip = base + n, MAC 02:00:00:00:xx:xx,
// serial "SN" + number. Numbers count from 1 (unit 0: 02:00:00:00:00:01, "SN0001").
SimUnitConfig make_sim_unit(int n, const QString &base_ip);

class SimSegmentState;
class SimSegmentWorker;
class QThread;

// Journal entries, each with "time_ms" (wall clock):
//   {"event":"discovery","from":ip,"answering":n}   a valid request and how many units answer
//   {"event":"ignored","from":ip,"size":n,"bytes":hex} a datagram that is not a request
//   {"event":"foreign-request","from":ip}            a request from beyond this host, unanswered
//   {"event":"connect","unit":i,"from":ip}           a command connection accepted
//   {"event":"frame","unit":i,"cmd":c,"payload":hex,"crc_ok":b,"version":v}  every frame;
//                                                    bad CRC or version: no reply
//   {"event":"bad-frame","unit":i,"reason":"magic","bytes":hex}  no frame magic; bytes dropped
//   {"event":"pending","unit":i,"ip":ip}             SET accepted
//   {"event":"saved","unit":i,"ip":ip}               SAVE stored (ip: the flash address)
//   {"event":"reset","unit":i,"ip":ip}               RESET: silent for the reboot time
//   {"event":"address","unit":i,"old":ip,"new":ip}   back (or powered on) at another address
//   {"event":"up","unit":i,"ip":ip}                  back after a reset, or powered on
//   {"event":"power","unit":i,"on":b}   {"event":"fault","unit":i,"fault":name,"on":b}
//   {"event":"bind-failed"|"listen-failed"|"send-failed", ...,"error":text}
//   {"event":"interface","op":"add"|"del","ip":ip,"ok":b}  an interface address moved
//                                                    (set_interface)
//
// Any number of simulated units; runs its sockets on a thread of its own, so a test's
// main thread may block (e.g. the window's 3 s wait) without stalling the units.
// Every method is thread-safe and may be called before or after start(); a change made
// after start() is in effect on the wire when the call returns.
//
// Discovery replies go only to senders that are addresses of this host (and, with
// set_interface, to hosts on the units' subnets), so a segment on its own can never answer
// anything on a real network. Units sharing an address share one command
// port listener: a connection belongs to the first unit (lowest index) that is up at that
// address and port when it is accepted.
class SimSegment : public QObject
{
    Q_OBJECT
public:
    explicit SimSegment(QObject *parent = nullptr);
    ~SimSegment() override; // stops

    int add_unit(const SimUnitConfig &unit); // returns its index; powered on
    // Off: no discovery reply, TCP server and connections closed. On: comes back with its
    // flash configuration, like after a restart.
    void set_powered(int unit, bool on);
    void set_fault(int unit, SimFault fault, bool on);
    void set_reboot_ms(int ms); // default SIM_DEFAULT_BOOT_MS; applies to later resets
    // JSON lines, one entry a line, flushed per line; truncates the file. Optional.
    bool set_journal_path(const QString &path, QString *error = nullptr);
    // Off: journal() stays empty (a long-running program keeps only the file). Default on.
    void set_keep_journal(bool keep);
    // The units own this network interface (empty: none, the default), as on a segment of
    // real hosts: requests from other hosts on a unit's subnet are answered, and a unit that
    // restarts at a new address moves the interface's address with it (through iproute2's
    // "ip"; needs the right to change addresses). Before start() only.
    void set_interface(const QString &name);
    // Units that are up send a small datagram every 10 ms from their address and UDP port
    // to their remote address and remote UDP port (sim_stream.h). Default off. Before
    // start() only.
    void set_stream(bool on);
    // Discovery on 0.0.0.0:5000 (reuse), one TCP server per unit address and port.
    bool start(QString *error = nullptr);
    // Closes every socket; units still rebooting finish their restart at once.
    void stop();
    bool is_running() const;

    QString unit_ip(int unit) const; // its current address (changes after a saved reset)
    int unit_count() const;
    SimUnitConfig unit_config(int unit) const; // the running configuration, with its faults
    SimUnitState unit_state(int unit) const; // running, pending and flash configurations
    QList<QJsonObject> journal() const; // every entry so far (frames, requests, address changes)
    quint64 datagrams_received() const;
    quint64 replies_sent() const;

Q_SIGNALS:
    // Emitted on the simulator thread while it runs (on the calling thread before start());
    // connect it queued, the default across threads.
    void journal_entry(const QJsonObject &entry);

private:
    // Runs fn on the simulator thread (at once when it is not running) and waits for it.
    template<typename Fn> void in_worker(Fn fn);

    std::shared_ptr<SimSegmentState> state_;
    QThread *thread_ = nullptr;
    SimSegmentWorker *worker_ = nullptr;
};
