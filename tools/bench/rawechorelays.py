"""The raw echo chat server (rawecho.py) with an HAProxy and, when asked, a socat of its own in front of it,
for the phases whose chat server writes back every byte as it comes."""

from benchsettings import CHAT_HOST, RELAY_HOST
from relays import ChatServer, HAProxy, Socat


class RawEchoRelays:
    """Started on entering, stopped on leaving; Tervan is started for each measurement by the rig."""

    def __init__(self, with_socat=False):
        self.chat = ChatServer("rawecho.py")
        self.with_socat = with_socat
        self.haproxy = self.socat = None

    def __enter__(self):
        try:
            self.chat.start()
            self.haproxy = HAProxy(self.chat.chat_port).start()
            if self.with_socat:
                self.socat = Socat(self.chat.chat_port).start()
        except BaseException:
            self.__exit__()  # what did start must not outlive the phase
            raise
        return self

    def __exit__(self, *exc):
        for relay in (self.socat, self.haproxy):
            if relay is not None:
                relay.stop()
        self.chat.stop()

    def address(self, target):
        if target == "direct":
            return CHAT_HOST, self.chat.chat_port
        if target == "haproxy":
            return RELAY_HOST, self.haproxy.port
        if target == "socat":
            return RELAY_HOST, self.socat.port
        return RELAY_HOST, self.chat.chat_port  # Tervan listens on the chat port on its own address
