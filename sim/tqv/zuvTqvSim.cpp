// zuvTqvSim: a simulated management controller on the IPMI socket of a host root.
//
// It serves the Unix-socket frames of the device layer at $ROOT/dev/ipmi0:
//   request:  netfn, cmd, data length (u16 LE), data
//   response: length (u16 LE) of what follows, completion code, data
// It reassembles TQV command transfers (0x3A/0x80) by transfer handle, checks every
// fragment's layout, records each completed transfer, serves door-bell texts
// (0x3A/0x81) from a queue and misbehaves on request. See sim/README.md.
//
// Usage: zuvTqvSim [--root DIR] [--background]
//   --root DIR     host root (default $ZUV_ROOT; one is required)
//   --background   detach; print the simulator's pid once it is ready, then return

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <json/json.h>

namespace {

// Both fragment layouts fill exactly 60 bytes: 27 header bytes plus 33 payload bytes for the
// first, 3 plus 57 for a later one. The offsets 27 and 3 in transferFragment must change together
// with these sizes. A 100-byte payload travels as 33 + 57 + 10, in three fragments.
constexpr size_t kFragmentBytes = 60;
constexpr size_t kFirstPayloadBytes = 33;
constexpr size_t kNextPayloadBytes = 57;
// The length field of a request could announce up to 65535 bytes; run() closes the connection when
// it exceeds this limit, so a bad header cannot make the input buffer wait for that much.
constexpr size_t kMaxRequestData = 4096;
constexpr size_t kMaxDoorBellBytes = 1024;
constexpr size_t kMaxTransferBytes = 64 * 1024 * 1024;
constexpr int kMaxDelayMs = 60000;

// Links the signal handler to the poll loop: onStop writes to end 1, and run() watches end 0 and
// leaves its loop once that is readable.
int g_stopPipe[2] = {-1, -1};

// Runs in signal context, so it does nothing but write(), which is async-signal-safe. The real
// shutdown work happens in run().
void onStop(int)
{
    char c = 1;
    ssize_t n = write(g_stopPipe[1], &c, 1);
    (void)n;
}

double nowSeconds()
{
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    // The integer division cuts the time to whole milliseconds: 123456 microseconds become 123 and
    // then 0.123.
    return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec / 1000) / 1000.0;
}

std::string compact(const Json::Value& v)
{
    Json::StreamWriterBuilder b;
    // An empty indentation makes the writer emit no line breaks, which the one-record-per-line
    // files rely on.
    b["indentation"] = "";
    return Json::writeString(b, v);
}

// Creates each missing directory along the path. For "/a/b" it makes "/a" and then, when no
// further slash is found, "/a/b". Results of mkdir are ignored because an existing directory is
// the normal case; a real failure shows later, when the socket or a file cannot be created.
void mkdirs(const std::string& path)
{
    for (size_t pos = path.find('/', 1);; pos = path.find('/', pos + 1)) {
        std::string part = path.substr(0, pos);
        mkdir(part.c_str(), 0755);
        if (pos == std::string::npos)
            break;
    }
}

// One line appended in a single write, so readers never see two lines mixed.
void appendLine(const std::string& file, const Json::Value& v)
{
    std::string line = compact(v) + "\n";
    // Opened anew for each line, so a log that was moved or deleted while the simulator runs is
    // created again with the next record.
    int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) {
        fprintf(stderr, "zuvTqvSim: cannot write %s: %s\n", file.c_str(), strerror(errno));
        return;
    }
    ssize_t n = write(fd, line.data(), line.size());
    (void)n;
    close(fd);
}

// One reading of control.json. The defaults describe normal behaviour, so a member left out of the
// file changes nothing; "any" tells that a valid file was read.
struct Misbehaviour {
    bool any = false;
    int atFragment = 0; // 0: every request
    // -1 means "not forced", because 0 is itself a status that can be forced.
    int transferStatus = -1;
    // Takes effect only together with a transferStatus of 0 or more.
    int exitStatus = 0;
    int completionCode = 0;
    bool shortResponse = false;
    int delayMs = 0;
    bool silent = false;
    bool dropConnection = false;
    int times = 0; // 0: until the control file goes
};

// A missing member or one that is not an integer gives the fallback instead of an error.
int intMember(const Json::Value& v, const char* name, int fallback)
{
    if (!v.isMember(name))
        return fallback;
    const Json::Value& m = v[name];
    if (m.isInt())
        return m.asInt();
    // Reached for values above the int range. The mask drops the top bit so the result stays
    // non-negative: 3000000000 becomes 852516352.
    if (m.isUInt())
        return static_cast<int>(m.asUInt() & 0x7FFFFFFF);
    return fallback;
}

// Missing, false and non-boolean values all read as false; the number 1 does not switch a
// misbehaviour on.
bool boolMember(const Json::Value& v, const char* name)
{
    return v.isMember(name) && v[name].isBool() && v[name].asBool();
}

// State of an unfinished transfer between two fragments. It waits in m_open under the handle that
// the next fragment must carry.
struct Transfer {
    int conn = 0;
    std::string command;
    // Payload length announced by the first fragment, including the closing NUL byte.
    size_t total = 0;
    std::string bytes;
    int fragments = 0;
    double started = 0;
    // Set on both sides when a transfer starts while another connection has one open, so the
    // records show commands that ran at the same time.
    bool overlapped = false;
};

struct Connection {
    int fd = -1;
    // Identifies the connection in transfers and logs. The descriptor would not do, since the
    // system hands a closed number out again.
    int id = 0;
    // Bytes received that do not yet form a complete request.
    std::string in;
};

class Simulator {
public:
    explicit Simulator(const std::string& root)
        : m_root(root), m_dir(root + "/simhost/tqv"), m_socket(root + "/dev/ipmi0")
    {
    }

    bool listenReady();
    int run();

private:
    Misbehaviour loadMisbehaviour();
    void consumeOnce(Misbehaviour& mb);
    // false: drop the connection
    bool handleRequest(Connection& c, uint8_t netfn, uint8_t cmd, const std::string& data);
    bool answer(Connection& c, uint8_t cc, const std::string& data);
    // forcedStatus >= 0 answers that transfer status instead of 0.
    std::string transferFragment(Connection& c, const std::string& data, int forcedStatus,
                                 int forcedExit);
    std::string transferAnswer(uint8_t status, uint16_t handle, uint8_t exitStatus);
    void reject(const Connection& c, const std::string& reason, uint16_t handle);
    std::string doorBell();
    void dropTransfersOf(int conn);
    int fragmentIndexOf(const std::string& data);

    std::string m_root;
    std::string m_dir;
    std::string m_socket;
    int m_listen = -1;
    int m_nextConn = 1;
    // Handle for the next answer. It starts at 0x1000 and skips 0, because 0 marks a first
    // fragment in requests and a finished or failed transfer in answers.
    uint16_t m_nextHandle = 0x1000;
    std::map<uint16_t, Transfer> m_open;
    // Its order matters within one pass of run(): poll entry i belongs to element i - 2.
    std::vector<Connection> m_conns;
};

// Builds the directories, then binds and listens under a temporary name and renames the socket
// into place. The rename also replaces a socket file left by an earlier run.
bool Simulator::listenReady()
{
    mkdirs(m_root + "/dev");
    mkdirs(m_dir + "/doorbell");
    std::string temp = m_root + "/dev/.ipmi0." + std::to_string(getpid());
    struct sockaddr_un sa;
    memset(&sa, 0, sizeof(sa));
    sa.sun_family = AF_UNIX;
    // The size test leaves room for the terminating zero, which comes from the memset since memcpy
    // copies the name without it.
    if (temp.size() >= sizeof(sa.sun_path) || m_socket.size() >= sizeof(sa.sun_path)) {
        fprintf(stderr, "zuvTqvSim: socket path too long: %s\n", m_socket.c_str());
        return false;
    }
    memcpy(sa.sun_path, temp.c_str(), temp.size());
    // A leftover file of that name would make bind fail with "address in use".
    unlink(temp.c_str());
    m_listen = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listen < 0 || bind(m_listen, reinterpret_cast<struct sockaddr*>(&sa), sizeof(sa)) != 0 ||
        listen(m_listen, 16) != 0) {
        fprintf(stderr, "zuvTqvSim: cannot listen on %s: %s\n", temp.c_str(), strerror(errno));
        return false;
    }
    // The socket appears under its real name only once it accepts connections.
    if (rename(temp.c_str(), m_socket.c_str()) != 0) {
        fprintf(stderr, "zuvTqvSim: cannot create %s: %s\n", m_socket.c_str(), strerror(errno));
        unlink(temp.c_str());
        return false;
    }
    return true;
}

// Read again for each request, so the control file can be added, changed or removed while the
// simulator runs. A missing or malformed file yields the defaults with "any" false.
Misbehaviour Simulator::loadMisbehaviour()
{
    Misbehaviour mb;
    std::ifstream in(m_dir + "/control.json");
    if (!in)
        return mb;
    Json::Value v;
    Json::CharReaderBuilder b;
    std::string errs;
    if (!Json::parseFromStream(b, in, &v, &errs) || !v.isObject()) {
        fprintf(stderr, "zuvTqvSim: control.json is not a JSON object; ignored\n");
        return mb;
    }
    mb.any = true;
    mb.atFragment = intMember(v, "atFragment", 0);
    mb.transferStatus = intMember(v, "transferStatus", -1);
    mb.exitStatus = intMember(v, "exitStatus", 0);
    mb.completionCode = intMember(v, "completionCode", 0);
    mb.shortResponse = boolMember(v, "shortResponse");
    // Clamped to 0..60000 ms: -5 becomes 0 and 90000 becomes 60000.
    mb.delayMs = std::min(std::max(intMember(v, "delayMs", 0), 0), kMaxDelayMs);
    mb.silent = boolMember(v, "silent");
    mb.dropConnection = boolMember(v, "dropConnection");
    mb.times = intMember(v, "times", 0);
    return mb;
}

// A misbehaviour with "times" counts down in its file and goes when it runs out.
void Simulator::consumeOnce(Misbehaviour& mb)
{
    // Without a positive count the file stays in force until someone removes it.
    if (mb.times <= 0)
        return;
    // The file is parsed again because only "times" may change; its other members are written back
    // as they were.
    std::string file = m_dir + "/control.json";
    std::ifstream in(file);
    Json::Value v;
    Json::CharReaderBuilder b;
    std::string errs;
    if (!in || !Json::parseFromStream(b, in, &v, &errs) || !v.isObject())
        return;
    in.close();
    // With "times" 3, the first use writes 2, the second writes 1 and the third deletes the file,
    // so three requests misbehave.
    if (mb.times <= 1) {
        unlink(file.c_str());
        return;
    }
    v["times"] = mb.times - 1;
    // Written beside the control file and renamed over it, so a reader finds either the old or the
    // new content and not half of it.
    std::string temp = file + ".tmp";
    std::ofstream out(temp);
    out << compact(v) << "\n";
    out.close();
    rename(temp.c_str(), file.c_str());
}

// Sends one response frame. False means the peer cannot be reached, and it travels through
// handleRequest to run(), which then closes the connection.
bool Simulator::answer(Connection& c, uint8_t cc, const std::string& data)
{
    std::string frame;
    // The length covers the completion code too: 4 data bytes give 5, sent as 05 00.
    size_t m = 1 + data.size();
    frame.push_back(static_cast<char>(m & 0xFF));
    frame.push_back(static_cast<char>((m >> 8) & 0xFF));
    frame.push_back(static_cast<char>(cc));
    frame += data;
    size_t off = 0;
    while (off < frame.size()) {
        // send may take only part of the frame, hence the loop. MSG_NOSIGNAL turns a vanished peer
        // into an error return.
        ssize_t n = send(c.fd, frame.data() + off, frame.size() - off, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        off += static_cast<size_t>(n);
    }
    return true;
}

// Packs status, handle (low byte first) and exit status. Handle 0x1234 goes out as 34 12.
std::string Simulator::transferAnswer(uint8_t status, uint16_t handle, uint8_t exitStatus)
{
    std::string r;
    r.push_back(static_cast<char>(status));
    r.push_back(static_cast<char>(handle & 0xFF));
    r.push_back(static_cast<char>((handle >> 8) & 0xFF));
    r.push_back(static_cast<char>(exitStatus));
    return r;
}

// Only logs and records the refusal; the caller chooses the status to answer and decides what
// becomes of the transfer.
void Simulator::reject(const Connection& c, const std::string& reason, uint16_t handle)
{
    fprintf(stderr, "zuvTqvSim: rejected fragment: %s\n", reason.c_str());
    Json::Value v;
    v["reason"] = reason;
    v["handle"] = handle;
    v["connection"] = c.id;
    v["time"] = nowSeconds();
    appendLine(m_dir + "/rejected.jsonl", v);
}

void Simulator::dropTransfersOf(int conn)
{
    for (auto it = m_open.begin(); it != m_open.end();) {
        // erase invalidates the iterator it is given, so the walk goes on from the one it returns.
        if (it->second.conn == conn)
            it = m_open.erase(it);
        else
            ++it;
    }
}

// 1-based index of the fragment in its transfer, 0 when it is not a known fragment.
int Simulator::fragmentIndexOf(const std::string& data)
{
    // Only looks the transfer up, since handleRequest needs the index before transferFragment
    // takes the fragment and changes m_open.
    if (data.size() < 3)
        return 0;
    uint16_t handle =
        static_cast<uint16_t>(static_cast<uint8_t>(data[0]) | (static_cast<uint8_t>(data[1]) << 8));
    if (handle == 0)
        return 1;
    auto it = m_open.find(handle);
    // "fragments" counts those already taken, so after one accepted fragment the next is number 2.
    return it == m_open.end() ? 0 : it->second.fragments + 1;
}

// Checks and takes one fragment; returns the 4 answer bytes.
std::string Simulator::transferFragment(Connection& c, const std::string& data, int forcedStatus,
                                        int forcedExit)
{
    // Read as unsigned bytes, because a char of 0x80 or more could be sign-extended and spoil the
    // handle and length sums.
    const uint8_t* d = reinterpret_cast<const uint8_t*>(data.data());
    if (data.size() != kFragmentBytes) {
        reject(c, "data length " + std::to_string(data.size()) + ", not 60", 0);
        return transferAnswer(3, 0, 0);
    }
    uint16_t handle = static_cast<uint16_t>(d[0] | (d[1] << 8));
    Transfer t;
    size_t chunk;
    const uint8_t* bytes;
    size_t room;
    if (handle == 0) {
        if (d[2] != 20) {
            reject(c, "first fragment with byte 2 = " + std::to_string(d[2]), 0);
            return transferAnswer(3, 0, 0);
        }
        const char* name = reinterpret_cast<const char*>(d + 3);
        // The search is bounded to the 20-byte field; a result of 20 means it holds no NUL.
        size_t nameLen = strnlen(name, 20);
        if (nameLen == 0 || nameLen == 20) {
            reject(c, "command name empty or not NUL-terminated", 0);
            return transferAnswer(3, 0, 0);
        }
        for (size_t i = nameLen; i < 20; ++i) {
            if (name[i] != 0) {
                reject(c, "command name not NUL-padded", 0);
                return transferAnswer(3, 0, 0);
            }
        }
        t.conn = c.id;
        t.command.assign(name, nameLen);
        // Little-endian, 32 bits: 64 00 00 00 is 100. Each byte is widened before the shift so a
        // high top byte does not overflow an int.
        t.total = static_cast<size_t>(d[23]) | (static_cast<size_t>(d[24]) << 8) |
                  (static_cast<size_t>(d[25]) << 16) | (static_cast<size_t>(d[26]) << 24);
        // A total out of range is answered with status 8, unlike the layout errors, which get 3.
        if (t.total == 0 || t.total > kMaxTransferBytes) {
            reject(c, "total length " + std::to_string(t.total), 0);
            return transferAnswer(8, 0, 0);
        }
        t.started = nowSeconds();
        for (auto& other : m_open) {
            if (other.second.conn != c.id) {
                other.second.overlapped = true;
                t.overlapped = true;
            }
        }
        // A new transfer on this connection ends any unfinished one there.
        dropTransfersOf(c.id);
        // A total of 10 gives a chunk of 10, and the other 23 bytes of the payload field must then
        // be zero.
        chunk = std::min(t.total, kFirstPayloadBytes);
        bytes = d + 27;
        room = kFirstPayloadBytes;
    } else {
        // A handle is valid only on the connection that started the transfer. A fragment from
        // elsewhere is refused and leaves the owner's transfer in place.
        auto it = m_open.find(handle);
        if (it == m_open.end() || it->second.conn != c.id) {
            reject(c, "unknown transfer handle " + std::to_string(handle), handle);
            return transferAnswer(3, 0, 0);
        }
        // Taken out of the map before the remaining checks, so each handle works once and a
        // refusal from here on ends the transfer.
        t = std::move(it->second);
        m_open.erase(it);
        if (d[2] != 0) {
            reject(c, "further fragment with byte 2 = " + std::to_string(d[2]), handle);
            return transferAnswer(3, 0, 0);
        }
        // Cannot be zero, as a transfer that has all its bytes is not put back into m_open. For a
        // total of 100 this gives 67, cut to 57, and then 10.
        chunk = std::min(t.total - t.bytes.size(), kNextPayloadBytes);
        bytes = d + 3;
        room = kNextPayloadBytes;
    }
    for (size_t i = chunk; i < room; ++i) {
        if (bytes[i] != 0) {
            reject(c, "no zero fill after the payload bytes", handle);
            return transferAnswer(3, 0, 0);
        }
    }
    t.bytes.append(reinterpret_cast<const char*>(bytes), chunk);
    t.fragments++;

    uint8_t status = 0;
    uint8_t exitStatus = 0;
    // Forced only after the layout checks, so a malformed fragment still gets its own status.
    if (forcedStatus >= 0) {
        status = static_cast<uint8_t>(forcedStatus);
        exitStatus = static_cast<uint8_t>(forcedExit);
        // A status above 2 returns before the transfer is stored again, so nothing is recorded and
        // its old handle is no longer known. With 0 to 2 the transfer continues normally.
        if (status > 2)
            return transferAnswer(status, 0, exitStatus); // the transfer ends here
    }

    if (t.bytes.size() < t.total) {
        // Each fragment gets a fresh handle; one sent twice is therefore refused as unknown the
        // second time. After 0xFFFF the counter wraps to 0 and is set back to 0x1000.
        uint16_t next = m_nextHandle++;
        if (m_nextHandle == 0)
            m_nextHandle = 0x1000;
        m_open[next] = std::move(t);
        return transferAnswer(status, next, exitStatus);
    }
    // back() has a byte to look at because a total of zero was refused with the first fragment.
    if (t.bytes.back() != '\0') {
        reject(c, "payload of " + t.command + " does not end with a NUL byte", handle);
        return transferAnswer(3, 0, 0);
    }
    Json::Value rec;
    rec["command"] = t.command;
    // Stored without the closing NUL, so "length" is one more than the payload's byte count.
    rec["payload"] = t.bytes.substr(0, t.bytes.size() - 1);
    rec["length"] = static_cast<Json::UInt64>(t.total);
    rec["fragments"] = t.fragments;
    rec["started"] = t.started;
    rec["time"] = nowSeconds();
    rec["connection"] = t.conn;
    rec["overlapped"] = t.overlapped;
    appendLine(m_dir + "/records.jsonl", rec);
    return transferAnswer(status, 0, exitStatus);
}

// The oldest queued text (by file name), removed once served; empty without one.
std::string Simulator::doorBell()
{
    std::string dir = m_dir + "/doorbell";
    std::vector<std::string> names;
    if (DIR* dp = opendir(dir.c_str())) {
        while (struct dirent* e = readdir(dp)) {
            // Skips "." and ".." and other dotted names, so a text can be prepared under a dotted
            // name and then renamed into the queue.
            if (e->d_name[0] != '.')
                names.push_back(e->d_name);
        }
        closedir(dp);
    }
    std::string text;
    if (!names.empty()) {
        // Names compare byte by byte, so "10" is served before "9"; numbered files need leading
        // zeros to keep their order.
        std::sort(names.begin(), names.end());
        std::string file = dir + "/" + names.front();
        std::ifstream in(file, std::ios::binary);
        std::ostringstream ss;
        ss << in.rdbuf();
        // A longer text is cut at 1024 bytes, and the rest goes with the file.
        text = ss.str().substr(0, kMaxDoorBellBytes);
        unlink(file.c_str());
    }
    // Logged even when the queue is empty, so the log holds a line for each door-bell request
    // handled.
    Json::Value v;
    v["text"] = text;
    v["time"] = nowSeconds();
    appendLine(m_dir + "/doorbell.jsonl", v);
    return text;
}

bool Simulator::handleRequest(Connection& c, uint8_t netfn, uint8_t cmd, const std::string& data)
{
    bool isTransfer = (netfn == 0x3A && cmd == 0x80);
    // Must be taken before the fragment is processed, because that moves the transfer to a new
    // handle.
    int fragmentIndex = isTransfer ? fragmentIndexOf(data) : 0;
    Misbehaviour mb = loadMisbehaviour();
    // Without "atFragment" a misbehaviour touches every request; with it, only that
    // fragment of each transfer.
    bool applies = mb.any && (mb.atFragment <= 0 || (isTransfer && fragmentIndex == mb.atFragment));
    // Counted before the misbehaviour acts, so dropped and silent requests use up "times" as well.
    if (applies)
        consumeOnce(mb);

    // The simulator has one thread, so this delay holds up the other connections too.
    if (applies && mb.delayMs > 0)
        usleep(static_cast<useconds_t>(mb.delayMs) * 1000);
    // Dropping and silence return before the request is processed: the fragment is not taken.
    // After a silent one the transfer stays open, and a resend on the same connection has the same
    // index.
    if (applies && mb.dropConnection)
        return false;
    if (applies && mb.silent)
        return true;

    std::string reply;
    uint8_t cc = 0;
    if (isTransfer) {
        reply = transferFragment(c, data, applies ? mb.transferStatus : -1, mb.exitStatus);
        // Leaves the status and the low byte of the handle, an answer too short to hold a full
        // handle.
        if (applies && mb.shortResponse)
            reply = reply.substr(0, 2);
    } else if (netfn == 0x3A && cmd == 0x81) {
        reply = doorBell();
    } else if (netfn == 0x06 && cmd == 0x01) {
        const uint8_t id[15] = {0x20, 0x81, 0x01, 0x10, 0x02, 0xBF, 0x00, 0x00,
                                0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00};
        reply.assign(reinterpret_cast<const char*>(id), sizeof(id));
    } else if (netfn == 0x06 && cmd == 0x36) {
        reply.assign(5, '\0');
    } else if (netfn == 0x34 && cmd == 0x08) {
        reply.assign("\x01\x00\x00\x00", 4);
    } else {
        cc = 0xC1; // invalid command
    }
    // Replaces only the code. The request has been processed by now, so a transfer can be recorded
    // although its sender sees an error, and the reply data is still sent.
    if (applies && mb.completionCode != 0)
        cc = static_cast<uint8_t>(mb.completionCode);
    return answer(c, cc, reply);
}

int Simulator::run()
{
    for (;;) {
        // Rebuilt on each pass: entry 0 is the stop pipe, entry 1 the listener, and the
        // connections follow in the order of m_conns.
        std::vector<struct pollfd> fds;
        fds.push_back({g_stopPipe[0], POLLIN, 0});
        fds.push_back({m_listen, POLLIN, 0});
        for (const Connection& c : m_conns)
            fds.push_back({c.fd, POLLIN, 0});
        int rc = poll(fds.data(), fds.size(), -1);
        if (rc < 0) {
            if (errno == EINTR)
                continue;
            perror("zuvTqvSim: poll");
            return 1;
        }
        // Looked at first, so a stop leaves requests that arrived in the same pass unanswered.
        if (fds[0].revents != 0)
            break;
        if (fds[1].revents & POLLIN) {
            int fd = accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                Connection c;
                c.fd = fd;
                c.id = m_nextConn++;
                // Appended after fds was built, so the existing entries keep their places and the
                // newcomer is polled from the next pass on.
                m_conns.push_back(c);
            }
        }
        // Connections are only noted here and erased after the loop; erasing at once would shift
        // m_conns against fds.
        std::vector<int> closed;
        for (size_t i = 2; i < fds.size(); ++i) {
            // Hang-up and error bits count as well; recv then reports the end or the error, and
            // the connection is closed.
            if (fds[i].revents == 0)
                continue;
            Connection& c = m_conns[i - 2];
            char buf[4096];
            ssize_t n = recv(c.fd, buf, sizeof(buf), 0);
            if (n < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            bool keep = n > 0;
            if (keep)
                c.in.append(buf, static_cast<size_t>(n));
            // A read may bring part of a request or several. The header 3A 80 3C 00 announces 60
            // data bytes, so nothing is handled until 64 bytes are there.
            while (keep && c.in.size() >= 4) {
                size_t len = static_cast<uint8_t>(c.in[2]) |
                             (static_cast<size_t>(static_cast<uint8_t>(c.in[3])) << 8);
                if (len > kMaxRequestData) {
                    fprintf(stderr, "zuvTqvSim: request of %zu bytes; connection closed\n", len);
                    keep = false;
                    break;
                }
                if (c.in.size() < 4 + len)
                    break;
                std::string data = c.in.substr(4, len);
                uint8_t netfn = static_cast<uint8_t>(c.in[0]);
                uint8_t cmd = static_cast<uint8_t>(c.in[1]);
                c.in.erase(0, 4 + len);
                keep = handleRequest(c, netfn, cmd, data);
            }
            if (!keep)
                closed.push_back(c.id);
        }
        for (int id : closed) {
            for (auto it = m_conns.begin(); it != m_conns.end(); ++it) {
                if (it->id == id) {
                    close(it->fd);
                    // Unfinished transfers go with their connection, since no other one may
                    // continue them.
                    dropTransfersOf(id);
                    m_conns.erase(it);
                    break;
                }
            }
        }
    }
    for (const Connection& c : m_conns)
        close(c.fd);
    close(m_listen);
    unlink(m_socket.c_str());
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    std::string root;
    if (const char* env = getenv("ZUV_ROOT"))
        root = env;
    bool background = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--root" && i + 1 < argc) {
            root = argv[++i];
        } else if (a == "--background") {
            background = true;
        } else {
            fprintf(stderr, "usage: zuvTqvSim [--root DIR] [--background]\n");
            return 2;
        }
    }
    // Paths are built by appending "/dev" and the like, so trailing slashes go. A root of "/"
    // alone is kept.
    while (root.size() > 1 && root.back() == '/')
        root.pop_back();
    if (root.empty() || root[0] != '/') {
        fprintf(stderr, "zuvTqvSim: needs an absolute host root (--root or ZUV_ROOT)\n");
        return 2;
    }

    // Carries one byte from the detached child to the waiting parent once the socket is in place.
    int ready[2] = {-1, -1};
    if (background) {
        if (pipe(ready) != 0) {
            perror("zuvTqvSim: pipe");
            return 1;
        }
        pid_t pid = fork();
        if (pid < 0) {
            perror("zuvTqvSim: fork");
            return 1;
        }
        if (pid > 0) {
            // The parent must give up its own write end, or its read would never see end-of-file
            // when the child exits early.
            close(ready[1]);
            char c = 0;
            ssize_t n;
            do {
                n = read(ready[0], &c, 1);
            } while (n < 0 && errno == EINTR);
            // End-of-file without the byte means the child failed to start, so the caller gets
            // exit code 1 and no pid.
            if (n != 1)
                return 1;
            printf("%d\n", static_cast<int>(pid));
            return 0;
        }
        close(ready[0]);
        setsid();
        // Only input and output go to /dev/null, so the child does not keep the caller's output
        // pipe open; errors still reach the caller's stderr.
        int devnull = open("/dev/null", O_RDWR);
        if (devnull >= 0) {
            dup2(devnull, 0);
            dup2(devnull, 1);
            close(devnull);
        }
    }

    // Created before the handlers are installed, because onStop writes to it.
    if (pipe2(g_stopPipe, O_CLOEXEC) != 0) {
        perror("zuvTqvSim: pipe");
        return 1;
    }
    struct sigaction sa;
    memset(&sa, 0, sizeof(sa));
    sa.sa_handler = onStop;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);

    Simulator sim(root);
    if (!sim.listenReady())
        return 1;
    // Reached only after listenReady succeeded, so a caller that reads the pid can connect at
    // once.
    if (background) {
        char c = 1;
        ssize_t n = write(ready[1], &c, 1);
        (void)n;
        close(ready[1]);
    }
    return sim.run();
}
