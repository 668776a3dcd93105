#include "midi_backends/alsa_announce.h"

#include <poll.h>

#include <cerrno>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "midi_backends/backend_log.h"
#include "midi_backends/own_ports.h"

namespace velmaro {

std::optional<AlsaAddress> alsaAddressOfPortName(const std::string& name) {
  static const std::regex trailing(R"((\d+):(\d+)$)");
  std::smatch match;
  if (!std::regex_search(name, match, trailing)) return std::nullopt;
  return AlsaAddress{std::stoi(match[1].str()), std::stoi(match[2].str())};
}

std::string alsaNameWithoutAddress(const std::string& name) {
  static const std::regex trailing(R"( \d+:\d+$)");
  return std::regex_replace(name, trailing, "");
}

std::unique_ptr<AlsaAnnounceWatch> AlsaAnnounceWatch::open() {
  // Each refusal is logged with the sequencer's reason; the backend then lists the ports only as
  // they were at start.
  const auto refused = [](const char* step, int rc) {
    logBackend("the ALSA announcements cannot be watched: %s: %s", step, snd_strerror(rc));
    return nullptr;
  };
  snd_seq_t* opened = nullptr;
  if (const int rc = snd_seq_open(&opened, "default", SND_SEQ_OPEN_INPUT, SND_SEQ_NONBLOCK); rc < 0)
    return refused("opening the sequencer", rc);
  SeqHandle seq(opened);  // closed on every way out, a throw included
  const std::string name = std::string(kOwnClientPrefix) + " announce";
  // The name is how the lists know this client for one of ours and leave it out.
  if (const int rc = snd_seq_set_client_name(seq.get(), name.c_str()); rc < 0)
    return refused("naming the client", rc);
  // Writable for the subscription only: no other program lists or connects to it.
  const int port =
      snd_seq_create_simple_port(seq.get(), "announce", SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_NO_EXPORT,
                                 SND_SEQ_PORT_TYPE_APPLICATION);
  if (port < 0) return refused("creating its port", port);
  if (const int rc =
          snd_seq_connect_from(seq.get(), port, SND_SEQ_CLIENT_SYSTEM, SND_SEQ_PORT_SYSTEM_ANNOUNCE);
      rc < 0) {
    return refused("subscribing to the announce port", rc);
  }
  const int count = snd_seq_poll_descriptors_count(seq.get(), POLLIN);
  if (count <= 0) return refused("finding its descriptors", count < 0 ? count : -ENODEV);
  std::vector<pollfd> fds(static_cast<std::size_t>(count) + 1);
  const int filled = snd_seq_poll_descriptors(seq.get(), fds.data(), static_cast<unsigned>(count), POLLIN);
  if (filled != count) return refused("finding its descriptors", filled < 0 ? filled : -ENODEV);
  std::unique_ptr<AlsaAnnounceWatch> watch(new AlsaAnnounceWatch(std::move(seq)));
  fds.back() = {watch->stop_.fd(), POLLIN, 0};
  watch->reader_ = std::thread([w = watch.get(), fds = std::move(fds)]() mutable { w->read(fds); });
  return watch;
}

AlsaAnnounceWatch::AlsaAnnounceWatch(SeqHandle seq) : seq_(std::move(seq)) {}

AlsaAnnounceWatch::~AlsaAnnounceWatch() {
  stop_.post();
  if (reader_.joinable()) reader_.join();
}

void AlsaAnnounceWatch::setPortListener(MidiPortListener* listener) {
  const std::lock_guard<std::mutex> lock(listenerMutex_);
  listener_ = listener;
}

void AlsaAnnounceWatch::read(std::vector<pollfd>& fds) {
  for (;;) {
    if (poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      logBackend("the ALSA announcements can no longer be read: %s", std::strerror(errno));
      return;
    }
    if (fds.back().revents != 0) return;
    for (std::size_t i = 0; i + 1 < fds.size(); ++i) {
      // An error on the sequencer's descriptor would wake every poll at once, forever.
      if ((fds[i].revents & (POLLERR | POLLNVAL)) != 0) {
        logBackend("the ALSA announcements can no longer be read: the sequencer reported an error");
        return;
      }
    }
    snd_seq_event_t* event = nullptr;
    bool changed = false;
    bool overran = false;
    for (;;) {
      const int rc = snd_seq_event_input(seq_.get(), &event);
      if (rc == -ENOSPC) {
        // The sequencer's buffer overran: announcements were lost, starts and exits alike. The
        // lists are read again, and the ports asked about are looked up below.
        logBackend("the ALSA sequencer's announcements overran; some were lost");
        changed = true;
        overran = true;
        continue;
      }
      if (rc == -EAGAIN || rc == -EINTR || (rc >= 0 && event == nullptr)) break;  // nothing more for now
      if (rc < 0) {
        logBackend("the ALSA announcements can no longer be read: %s", snd_strerror(rc));
        return;
      }
      // A port that goes stays listed, but a chosen one is followed until it comes back: starts,
      // changes and exits are all news for the listener.
      if (event->type == SND_SEQ_EVENT_PORT_START || event->type == SND_SEQ_EVENT_PORT_CHANGE) changed = true;
      if (event->type == SND_SEQ_EVENT_PORT_EXIT || event->type == SND_SEQ_EVENT_CLIENT_EXIT) {
        changed = true;
        const std::lock_guard<std::mutex> lock(exitsMutex_);
        if (event->type == SND_SEQ_EVENT_PORT_EXIT) {
          portExits_[{event->data.addr.client, event->data.addr.port}] = ++exits_;
        } else {
          clientExits_[event->data.addr.client] = ++exits_;
        }
      }
    }
    if (overran) recheckAsked();
    if (changed) {
      const std::lock_guard<std::mutex> lock(listenerMutex_);
      if (listener_) listener_->onPortsChanged();
    }
  }
}

void AlsaAnnounceWatch::recheckAsked() {
  snd_seq_port_info_t* info = nullptr;
  snd_seq_port_info_alloca(&info);
  const std::lock_guard<std::mutex> lock(exitsMutex_);
  for (const AlsaAddress& address : asked_) {
    if (snd_seq_get_any_port_info(seq_.get(), address.client, address.port, info) < 0)
      portExits_[address] = ++exits_;  // its exit may have been among the lost announcements
  }
}

}  // namespace velmaro

namespace velmaro {

std::uint64_t AlsaAnnounceWatch::mark() {
  const std::lock_guard<std::mutex> lock(exitsMutex_);
  return exits_;
}

bool AlsaAnnounceWatch::goneSince(AlsaAddress address, std::uint64_t since) {
  const std::lock_guard<std::mutex> lock(exitsMutex_);
  asked_.insert(address);
  const auto port = portExits_.find(address);
  const auto client = clientExits_.find(address.client);
  return (port != portExits_.end() && port->second > since) ||
         (client != clientExits_.end() && client->second > since);
}

}  // namespace velmaro
