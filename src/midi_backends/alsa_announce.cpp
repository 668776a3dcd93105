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

std::unique_ptr<AlsaAnnounceWatch> AlsaAnnounceWatch::open() {
  snd_seq_t* opened = nullptr;
  if (snd_seq_open(&opened, "default", SND_SEQ_OPEN_INPUT, SND_SEQ_NONBLOCK) < 0) return nullptr;
  SeqHandle seq(opened);  // closed on every way out, a throw included
  const std::string name = std::string(kOwnClientPrefix) + " announce";
  snd_seq_set_client_name(seq.get(), name.c_str());
  // Writable for the subscription only: no other program lists or connects to it.
  const int port =
      snd_seq_create_simple_port(seq.get(), "announce", SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_NO_EXPORT,
                                 SND_SEQ_PORT_TYPE_APPLICATION);
  if (port < 0 ||
      snd_seq_connect_from(seq.get(), port, SND_SEQ_CLIENT_SYSTEM, SND_SEQ_PORT_SYSTEM_ANNOUNCE) < 0) {
    return nullptr;
  }
  std::unique_ptr<AlsaAnnounceWatch> watch(new AlsaAnnounceWatch(std::move(seq)));
  watch->reader_ = std::thread([w = watch.get()] { w->read(); });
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

void AlsaAnnounceWatch::read() {
  const int count = snd_seq_poll_descriptors_count(seq_.get(), POLLIN);
  std::vector<pollfd> fds(static_cast<std::size_t>(count) + 1);
  snd_seq_poll_descriptors(seq_.get(), fds.data(), static_cast<unsigned>(count), POLLIN);
  fds.back() = {stop_.fd(), POLLIN, 0};
  for (;;) {
    if (poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      logBackend("the ALSA announcements can no longer be read: %s", std::strerror(errno));
      return;
    }
    if (fds.back().revents != 0) return;
    snd_seq_event_t* event = nullptr;
    bool changed = false;
    for (;;) {
      const int rc = snd_seq_event_input(seq_.get(), &event);
      if (rc == -ENOSPC) {
        // The sequencer's buffer overran: announcements were lost. The lists are read again.
        logBackend("the ALSA sequencer's announcements overran; some were lost");
        changed = true;
        continue;
      }
      if (rc < 0 || event == nullptr) break;  // -EAGAIN: nothing more for now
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
    if (changed) {
      const std::lock_guard<std::mutex> lock(listenerMutex_);
      if (listener_) listener_->onPortsChanged();
    }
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
  const auto port = portExits_.find(address);
  const auto client = clientExits_.find(address.client);
  return (port != portExits_.end() && port->second > since) ||
         (client != clientExits_.end() && client->second > since);
}

}  // namespace velmaro
