// tervancrashstore.cpp - which sockets are in the descriptor store under which names, the record beside them,
// and taking both back after a crash.
#include "tervancrashstore.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "amemory.h"
#include "aplatform.h"
#include "asocket.h"
#include "tervanadopt.h"
#include "tervanconnection.h"
#include "tervanconnectionstate.h"
#include "tervancrashrecord.h"
#include "tervancrashrecordwriter.h"
#include "tervancrashstoreplatform.h"
#include "tervanlistener.h"
#include "tervanlog.h"
#include "tervanloop.h"
#include "tervannotify.h"
#include "tervanpasstimes.h"
#include "tervanregistry.h"

namespace {

// Names in the store: a prefix and a number that no other socket of this run or the last had.
// The manager's names allow no ':' (its list of names is separated by it) and no control characters.
const char ListeningPrefix[] = "listen-";
const char GamePrefix[] = "game-";
const char ChatPrefix[] = "chat-";
// The record is kept twice and written by turns (see TervanCrashRecordWriter).
const char* const RecordNames[2] = {"state", "state-2"};

enum class Kind { Listening, Game, Chat };

const char* Prefix(Kind kind)
{
    return kind == Kind::Listening ? ListeningPrefix : kind == Kind::Game ? GamePrefix : ChatPrefix;
}

// One socket as the store knows it. The owner (a port, a connection's number) tells a socket from a
// later one that got the same descriptor after the first closed.
struct Key {
    Kind kind;
    std::uint64_t owner;
    TervanStateHandle handle;
    bool operator<(const Key& other) const
    {
        return std::tie(kind, owner, handle) < std::tie(other.kind, other.owner, other.handle);
    }
};

// A connection's part of the record: its sockets' numbers in the store, and its bytes as they were
// last written, kept while the connection's own count of changes stays where it was.
struct KeptConnection {
    TervanStateHandle game = 0;
    std::uint64_t gameNumber = 0;
    TervanStateHandle chat = 0;
    std::uint64_t chatNumber = 0;
    std::uint64_t changes = 0;   // the connection's own count when the bytes were written
    std::uint64_t writtenAt = 0; // the look that wrote them
    std::uint64_t seenAt = 0;    // the last look that found the connection
    std::string bytes;           // empty until first written: the record does not name it before
};

struct Store {
    std::map<Key, std::uint64_t> numbers; // the stored listening sockets and the numbers in their names
    std::unordered_map<std::uint64_t, KeptConnection> connections; // by connection number
    std::uint64_t looks = 0;
    unsigned sendsLeft = 0; // of this look: parts written and sockets removed (each costs a message)
    TervanCrashRecordWriter* writer = nullptr; // made at the first write
    bool writerRunning = false;                // its thread runs (else it writes on the relay thread)
    std::uint64_t lastNumber = 0;
    TervanStateHandle records[2] = {0, 0}; // the record's memory files, once stored
    std::uint64_t nextSequence = 1;         // the number of the first write of a new writer
    unsigned firstTurn = 0;                 // the file it writes first: not the one with the newest record
    bool lookAgain = true;        // something could not be stored or written: the next look does it
    std::uint64_t seenChanges = 0;
    std::vector<TervanStateHandle> seenListening;
    long long nextLook = 0;
    bool failureLogged = false;
};

Store g_store;

std::string Name(Kind kind, std::uint64_t number)
{
    return Prefix(kind) + std::to_string(number);
}

// The number in a name of the given kind; 0 when the name is not of that kind.
std::uint64_t NumberOf(const std::string& name, Kind kind)
{
    const std::string prefix = Prefix(kind);
    if (name.compare(0, prefix.size(), prefix) != 0 || name.size() == prefix.size() || name.size() > prefix.size() + 18)
        return 0;
    std::uint64_t number = 0;
    for (size_t i = prefix.size(); i < name.size(); ++i) {
        if (name[i] < '0' || name[i] > '9')
            return 0;
        number = number * 10 + static_cast<std::uint64_t>(name[i] - '0');
    }
    return number;
}

// Logged once a run: a manager that does not read fails every message of a pass alike.
void NoteFailure(const char* what, bool triedAgain)
{
    if (triedAgain)
        g_store.lookAgain = true;
    if (g_store.failureLogged)
        return;
    g_store.failureLogged = true;
    LogMessage("Error: Unable to %s the service manager's descriptor store; %s", what,
               triedAgain ? "until it is done, a crash closes the game servers it concerns. Tervan tries again."
                          : "the manager drops the socket once its peer has gone.");
}

bool Store(const std::string& name, TervanStateHandle handle)
{
    const std::string message = "FDSTORE=1\nFDNAME=" + name;
    if (SendServiceNotifyWithDescriptor(message.c_str(), handle))
        return true;
    NoteFailure("keep a socket in", true);
    return false;
}

void Remove(const std::string& name)
{
    if (!IsServiceNotifyOpen())
        return; // started without a manager: nothing of this run is in a store
    const std::string message = "FDSTOREREMOVE=1\nFDNAME=" + name;
    if (!SendServiceNotify(message.c_str()))
        NoteFailure("remove a closed socket from", false);
}

// A socket newly in the store under a new number; 0 when it could not be stored (the next look tries again).
std::uint64_t StoreNew(Kind kind, TervanStateHandle handle)
{
    const std::uint64_t number = g_store.lastNumber + 1;
    if (!Store(Name(kind, number), handle))
        return 0;
    g_store.lastNumber = number;
    return number;
}

// The number of a socket in the store, storing it first when it is new; 0 when it could not be stored.
std::uint64_t Keep(const Key& key, std::set<Key>& present)
{
    auto found = g_store.numbers.find(key);
    if (found != g_store.numbers.end()) {
        present.insert(key);
        return found->second;
    }
    const std::uint64_t number = StoreNew(key.kind, key.handle);
    if (number == 0)
        return 0;
    present.insert(key);
    g_store.numbers[key] = number;
    return number;
}

// Compared every pass without allocating: the listener's ports change only at start and on a reload.
bool ListeningChanged()
{
    const unsigned count = g_listener ? g_listener->GetSocketCount() : 0;
    if (count != g_store.seenListening.size())
        return true;
    for (unsigned i = 0; i < count; ++i) {
        if (g_listener->GetSocket(i)->GetHandle() != g_store.seenListening[i])
            return true;
    }
    return false;
}

void NoteListening()
{
    g_store.seenListening.clear();
    for (unsigned i = 0; g_listener && i < g_listener->GetSocketCount(); ++i)
        g_store.seenListening.push_back(g_listener->GetSocket(i)->GetHandle());
}

// One message to the manager, or one part written, from this look's budget; false when it is spent:
// the rest waits for the next look, which is asked for.
bool TakeFromBudget()
{
    if (g_store.sendsLeft == 0) {
        g_store.lookAgain = true;
        return false;
    }
    --g_store.sendsLeft;
    return true;
}

// A chat link's socket that the connection no longer holds leaves the store (the manager's copy would
// keep the link open for the chat server) before the new one is stored. False while it waits its turn.
bool RemoveReplacedChat(KeptConnection& kept, TervanStateHandle chat)
{
    if (kept.chatNumber == 0 || kept.chat == chat)
        return true;
    if (!TakeFromBudget())
        return false;
    Remove(Name(Kind::Chat, kept.chatNumber));
    kept.chat = 0;
    kept.chatNumber = 0;
    return true;
}

bool NeedsWriting(const KeptConnection& kept, const TervanConnection& connection, TervanStateHandle chat)
{
    return kept.bytes.empty() || kept.changes != connection.GetOwnSavedValueChanges() ||
           kept.game != connection.GetGameServerHandle() || kept.chat != chat;
}

// Stores the connection's sockets that are new (the chat link is kept so that the chat server sees
// it end only when the process ends; a restart closes it and logs in anew) and writes its part.
// False when its game server's socket could not be stored: the record cannot name it yet.
bool WriteConnectionPart(KeptConnection& kept, const TervanConnection& connection, TervanStateHandle chat)
{
    const TervanStateHandle game = connection.GetGameServerHandle();
    if (kept.gameNumber == 0 || kept.game != game) {
        if (kept.gameNumber != 0)
            Remove(Name(Kind::Game, kept.gameNumber));
        kept.bytes.clear();
        kept.game = game;
        kept.gameNumber = StoreNew(Kind::Game, game);
        if (kept.gameNumber == 0)
            return false;
    }
    if (kept.chat != chat) {
        kept.chat = chat;
        kept.chatNumber = chat != 0 ? StoreNew(Kind::Chat, chat) : 0;
        if (chat != 0 && kept.chatNumber == 0)
            kept.chat = 0; // tried again at the next look
    }
    TervanConnectionState saved;
    connection.ExportSavedValues(saved);
    saved.socket = kept.gameNumber;
    saved.link.socket = kept.chatNumber;
    kept.bytes = WriteConnectionBytes(saved);
    kept.changes = connection.GetOwnSavedValueChanges();
    kept.writtenAt = g_store.looks;
    return true;
}

// Stores what is new and names it in the record; every socket in the record is in the store. The
// connections' parts are pointed to, in the order of the registry. A look writes parts and sends
// messages within its budget: the other connections keep their last part (or are not named yet, as if
// they had come after the look) until the next look.
TervanRelayState Gather(std::set<Key>& present, std::vector<const std::string*>& parts)
{
    TervanRelayState record;
    for (unsigned i = 0; g_listener && i < g_listener->GetSocketCount(); ++i) {
        const aSocketTCP* socket = g_listener->GetSocket(i);
        const std::uint64_t number = Keep({Kind::Listening, socket->GetPort(), socket->GetHandle()}, present);
        if (number != 0)
            record.listening.push_back({number, socket->GetAddress().GetIPText(), socket->GetPort()});
    }
    parts.reserve(g_registry.GetCount());
    unsigned refreshesLeft = CrashStoreRefreshesPerLook;
    for (TervanBase* object = g_registry.First(); object; object = TervanRegistry::Next(object)) {
        const TervanConnection* connection = object->IsDead() ? nullptr : object->AsConnection();
        if (!connection || connection->GetGameServerHandle() == 0)
            continue;
        auto found = g_store.connections.find(connection->GetConnectionNumber());
        if (found == g_store.connections.end()) {
            if (g_store.sendsLeft == 0) {
                g_store.lookAgain = true;
                continue;
            }
            found = g_store.connections.emplace(connection->GetConnectionNumber(), KeptConnection()).first;
        }
        KeptConnection& kept = found->second;
        kept.seenAt = g_store.looks;
        const TervanStateHandle chat = connection->GetChatLinkHandle();
        // Its line counts change without a note: a part left alone long enough is written again now
        // and then, when the budget has room.
        const bool old = g_store.looks - kept.writtenAt >= CrashStoreRefreshLooks && refreshesLeft > 0 &&
                         g_store.sendsLeft > 0;
        const bool due = NeedsWriting(kept, *connection, chat);
        if ((due || old) && RemoveReplacedChat(kept, chat) && TakeFromBudget()) {
            if (!due)
                --refreshesLeft;
            WriteConnectionPart(kept, *connection, chat);
        }
        if (!kept.bytes.empty())
            parts.push_back(&kept.bytes);
    }
    return record;
}

// The sockets of connections that have gone leave the store with their parts.
void RemoveGoneConnections()
{
    for (auto entry = g_store.connections.begin(); entry != g_store.connections.end();) {
        const KeptConnection& kept = entry->second;
        if (kept.seenAt == g_store.looks || !TakeFromBudget()) {
            ++entry;
            continue;
        }
        if (kept.gameNumber != 0)
            Remove(Name(Kind::Game, kept.gameNumber));
        if (kept.chatNumber != 0)
            Remove(Name(Kind::Chat, kept.chatNumber));
        entry = g_store.connections.erase(entry);
    }
}

void RemoveGone(const std::set<Key>& present)
{
    for (auto entry = g_store.numbers.begin(); entry != g_store.numbers.end();) {
        if (present.count(entry->first)) {
            ++entry;
            continue;
        }
        Remove(Name(entry->first.kind, entry->second));
        entry = g_store.numbers.erase(entry);
    }
}

// Both record files, made and stored once; false (the look is tried again) when one cannot be.
bool OpenRecordFiles()
{
    std::string why;
    for (unsigned i = 0; i < 2; ++i) {
        if (g_store.records[i] != 0)
            continue;
        const TervanStateHandle file = OpenRecordFile(why);
        if (file == 0) {
            NoteFailure("make the record of the game servers for", true);
            return false;
        }
        if (!Store(RecordNames[i], file)) {
            ClosePassedDescriptor(file);
            return false;
        }
        g_store.records[i] = file;
    }
    return true;
}

void WriteRecord(const TervanRelayState& record, const std::vector<const std::string*>& parts)
{
    if (!OpenRecordFiles())
        return;
    // Written in place: the manager holds the same files, so there is nothing to send. The checksum and
    // the write of a few megabytes go to the writer's thread; without one they are done here.
    std::string body = WriteRelayStateBody(record, parts);
    if (!g_store.writer) {
        const unsigned first = g_store.firstTurn;
        g_store.writer = A_NEW TervanCrashRecordWriter(g_store.records[first], g_store.records[1 - first],
                                                       g_store.nextSequence);
        g_store.writerRunning = g_store.writer->Begin();
    }
    std::string why;
    if (g_store.writerRunning)
        g_store.writer->Submit(std::move(body));
    else if (!g_store.writer->WriteNow(body, why))
        NoteFailure("write the record of the game servers in", true);
}

// The writer's thread ends once what waits is written: before the record files close.
void FinishWriter()
{
    if (!g_store.writer)
        return;
    if (g_store.writerRunning)
        g_store.writer->Finish();
    A_DELETE(g_store.writer);
    g_store.writer = nullptr;
    g_store.writerRunning = false;
}

// ---- taking back ----

struct Passed {
    std::map<std::string, TervanStateHandle> byName;
    std::set<std::string> used;

    // The socket of that name, marked as used; 0 when there is none.
    TervanStateHandle Take(const std::string& name)
    {
        auto found = byName.find(name);
        if (found == byName.end() || !IsPassedSocket(found->second))
            return 0;
        used.insert(name);
        return found->second;
    }
};

// Everything not used is closed and leaves the store: chat links, sockets the record does not
// name (stored just before the crash, or left from an older run) and names of no kind Tervan gives.
void CloseUnused(const std::vector<TervanStoredDescriptor>& passed, const std::set<std::string>& used)
{
    for (const TervanStoredDescriptor& entry : passed) {
        if (used.count(entry.name))
            continue;
        ClosePassedDescriptor(entry.handle);
        Remove(entry.name);
    }
}

// The newer of the two records that read whole (the other may have been cut by the crash); -1 with the
// reason in why when neither does.
int ReadNewestRecord(const Passed& passed, TervanRelayState& record, std::string& why)
{
    int newest = -1;
    std::uint64_t newestSequence = 0;
    std::string firstWhy;
    for (int i = 0; i < 2; ++i) {
        auto found = passed.byName.find(RecordNames[i]);
        if (found == passed.byName.end())
            continue;
        std::string bytes;
        std::string reason;
        TervanRelayState read;
        std::uint64_t sequence = 0;
        if (!ReadRecordFile(found->second, bytes, reason) ||
            !ReadCrashRecord(bytes.data(), bytes.size(), read, reason, &sequence)) {
            if (firstWhy.empty())
                firstWhy = reason;
            continue;
        }
        if (newest < 0 || sequence > newestSequence) {
            newest = i;
            newestSequence = sequence;
            record = std::move(read);
        }
    }
    if (newest < 0)
        why = firstWhy.empty() ? "the store holds no record of the game servers" : firstWhy;
    else
        g_store.nextSequence = newestSequence + 1;
    return newest;
}

// The listening ports are taken back only all together: a missing one is opened anew with the rest.
unsigned TakeBackListening(TervanRelayState& record, Passed& passed)
{
    std::vector<std::uint64_t> numbers;
    for (TervanListeningState& port : record.listening) {
        numbers.push_back(port.socket);
        port.socket = passed.Take(Name(Kind::Listening, port.socket));
    }
    for (const TervanListeningState& port : record.listening) {
        if (port.socket == 0) {
            for (size_t i = 0; i < numbers.size(); ++i)
                passed.used.erase(Name(Kind::Listening, numbers[i]));
            return 0;
        }
    }
    if (record.listening.empty())
        return 0;
    AdoptListening(record);
    for (size_t i = 0; i < numbers.size(); ++i) {
        const TervanListeningState& port = record.listening[i];
        g_store.numbers[{Kind::Listening, port.port, port.socket}] = numbers[i];
    }
    return static_cast<unsigned>(record.listening.size());
}

unsigned TakeBackGameServers(TervanRelayState& record, Passed& passed)
{
    unsigned taken = 0;
    for (TervanConnectionState& saved : record.connections) {
        const std::uint64_t number = saved.socket;
        saved.socket = passed.Take(Name(Kind::Game, number));
        if (saved.socket == 0)
            continue; // closed before its record was written; nothing is left to take back
        saved.link.up = false; // the chat link logs in anew
        saved.link.socket = 0;
        TervanConnection* connection = AdoptConnection(saved);
        KeptConnection& kept = g_store.connections[connection->GetConnectionNumber()];
        kept.game = saved.socket;
        kept.gameNumber = number;
        ++taken;
    }
    return taken;
}

} // namespace

void TakeBackAfterCrash()
{
    const std::vector<TervanStoredDescriptor> descriptors = TakePassedDescriptors();
    if (descriptors.empty())
        return;
    Passed passed;
    for (const TervanStoredDescriptor& entry : descriptors) {
        passed.byName[entry.name] = entry.handle;
        for (Kind kind : {Kind::Listening, Kind::Game, Kind::Chat}) {
            const std::uint64_t number = NumberOf(entry.name, kind);
            if (number > g_store.lastNumber)
                g_store.lastNumber = number;
        }
    }
    TervanRelayState record;
    std::string why;
    const int newest = ReadNewestRecord(passed, record, why);
    if (newest < 0) {
        LogMessage("Error: Unable to take back the game servers after a restart: %s; the %u sockets kept for "
                   "them are closed.",
                   why.c_str(), static_cast<unsigned>(descriptors.size()));
        CloseUnused(descriptors, passed.used);
        return;
    }
    // Both files are written again from here on, the one without the newest record first.
    for (unsigned i = 0; i < 2; ++i) {
        auto found = passed.byName.find(RecordNames[i]);
        if (found == passed.byName.end())
            continue;
        passed.used.insert(RecordNames[i]);
        g_store.records[i] = found->second;
    }
    g_store.firstTurn = 1 - static_cast<unsigned>(newest);
    const unsigned ports = TakeBackListening(record, passed);
    const unsigned gameServers = TakeBackGameServers(record, passed);
    const unsigned left = static_cast<unsigned>(descriptors.size() - passed.used.size());
    CloseUnused(descriptors, passed.used);
    LogMessage("Took back %u game server%s and %u listening port%s after a restart; %u other kept socket%s closed.",
               gameServers, gameServers == 1 ? "" : "s", ports, ports == 1 ? "" : "s", left, left == 1 ? "" : "s");
    g_store.lookAgain = true; // the record is written anew with the links waiting to reconnect
}

void KeepCrashStoreCurrent()
{
    // Numbers start from the system's clock in microseconds: above any that an earlier image of this
    // process gave out before a hand-over (one a microsecond at most), should a removal have been lost.
    if (g_store.lastNumber == 0)
        g_store.lastNumber = static_cast<std::uint64_t>(ServiceMonotonicMicroseconds());
    std::string why;
    if (g_store.writer && g_store.writer->TakeFailure(why))
        NoteFailure("write the record of the game servers in", true);
    const std::uint64_t changes = TervanConnection::GetSavedValueChanges();
    if (!g_store.lookAgain && changes == g_store.seenChanges && !ListeningChanged())
        return;
    if (aMonotonicMilliseconds() < g_store.nextLook)
        return;
    const long long started = aMonotonicMicroseconds();
    g_store.lookAgain = false;
    g_store.seenChanges = changes;
    ++g_store.looks;
    g_store.sendsLeft = CrashStoreSendsPerLook;
    NoteListening();
    std::set<Key> present;
    std::vector<const std::string*> parts;
    const TervanRelayState record = Gather(present, parts);
    WriteRecord(record, parts);
    RemoveGone(present);
    RemoveGoneConnections();
    // A look puts the record's body together on the relay thread (a few megabytes at ten thousand game
    // servers), and a topic or a login anywhere asks for the next: the looks are spaced so that they
    // never take more than a tenth of the relay thread, however many game servers there are.
    const long long tookMicroseconds = aMonotonicMicroseconds() - started;
    const long long tookMilliseconds = tookMicroseconds / 1000;
    // It holds the relay thread as a pass does: counted with the passes, so that their histogram and
    // the longest of the last minute show it.
    GetFramePassTimes().Add(tookMicroseconds, aMonotonicMilliseconds());
    g_store.nextLook = aMonotonicMilliseconds() +
                       std::max(CrashStoreIntervalMilliseconds, CrashStoreSpacingFactor * tookMilliseconds);
}

void EmptyCrashStore()
{
    FinishWriter();
    for (const auto& entry : g_store.numbers)
        Remove(Name(entry.first.kind, entry.second));
    g_store.numbers.clear();
    for (const auto& entry : g_store.connections) {
        if (entry.second.gameNumber != 0)
            Remove(Name(Kind::Game, entry.second.gameNumber));
        if (entry.second.chatNumber != 0)
            Remove(Name(Kind::Chat, entry.second.chatNumber));
    }
    g_store.connections.clear();
    for (unsigned i = 0; i < 2; ++i) {
        if (g_store.records[i] == 0)
            continue;
        Remove(RecordNames[i]);
        ClosePassedDescriptor(g_store.records[i]);
        g_store.records[i] = 0;
    }
    g_store.nextSequence = 1;
    g_store.firstTurn = 0;
    g_store.lookAgain = true;
}
