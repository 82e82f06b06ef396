# Netzwerkweg einer Verbindung, Verbinden über den Server, Anmelden am entfernten
# Gerät, Verbinden und laufende Sitzung auf dem steuernden Gerät, Fehler in
# einfachen Worten, Portweiterleitung auf dem steuernden Gerät, Ablehnung durch
# den Server bei der Anmeldung.

## Netzwerkweg einer Verbindung („P2P“ = direkte Verbindung zwischen den Geräten)

route-lan = LAN direkt
route-lan-proxy = LAN direkt (über lokalen Proxy)
route-ipv6 = P2P (IPv6)
route-ipv6-proxy = P2P (IPv6, über lokalen Proxy)
route-punched = P2P (NAT-Durchdringung)
route-punched-proxy = P2P (NAT-Durchdringung, über lokalen Proxy)
route-relay = Relay
route-relay-proxy = Relay (über lokalen Proxy)

## Relay-Standorte

relay-site-cn-sh = Shanghai, China

## Verbinden über den Server

signal-lost = Die Verbindung zum Server wurde unterbrochen
signal-cannot-connect = Keine Verbindung zum Server möglich
signal-version-mismatch = Diese Version von { brand } ist zu alt, bitte aktualisieren
signal-update-required = Diese Version von { brand } wird nicht mehr unterstützt. Aktualisieren Sie sie, um weiterhin Verbindungen herzustellen.
signal-identity-refused = Der Server hat die Identität dieses Geräts nicht akzeptiert
signal-refused = Der Server hat die Verbindung abgelehnt: { $message }
peer-no-response = Das entfernte Gerät reagiert nicht
peer-no-reply = Das entfernte Gerät hat nicht rechtzeitig geantwortet
connect-unknown-device = Es gibt kein Gerät mit dieser ID
connect-offline = Das Gerät ist offline
connect-rejected = Das Gerät hat die Verbindung abgelehnt
connect-rate-limited = Zu viele Verbindungsversuche, versuchen Sie es später erneut
connect-self = Das ist die eigene ID dieses Geräts
connect-key-changed = Die Identität des entfernten Geräts hat sich geändert. Verbinden Sie sich nur, wenn Sie den Grund kennen.

## Ablehnung durch den Server bei der Anmeldung

account-reject-bad-cert = Der Server hat das Zertifikat dieses Geräts nicht akzeptiert
account-reject-clock = Die Uhrzeit dieses Geräts stimmt nicht, korrigieren Sie die Systemzeit
account-reject-expired = Ihre Anmeldung ist abgelaufen, melden Sie sich erneut an
account-reject-wrong-account = Dieses Gerät gehört zu einem anderen Konto
account-reject-not-bound = Dieses Gerät ist mit keinem Konto verknüpft
account-reject-disabled = Dieses Konto wurde deaktiviert

## Anmelden am entfernten Gerät

auth-resume-expired = Die Sitzung ist abgelaufen, verbinden Sie sich erneut
auth-approval-denied = Die Gegenseite hat die Verbindung abgelehnt oder nicht reagiert
auth-password-wrong = Falsches Passwort
auth-refused = Das entfernte Gerät hat die Verbindung abgelehnt
# $kind: die Art der Verbindung, z. B. „Portweiterleitung“.
auth-peer-too-old-for = Das entfernte Gerät braucht für { $kind } eine neuere Version von { brand }
auth-password-needed = Geben Sie das Passwort des entfernten Geräts ein
auth-too-many-tries = Zu viele Versuche, versuchen Sie es in { $seconds ->
        [one] { $seconds } Sekunde
       *[other] { $seconds } Sekunden
    } erneut
auth-no-password = Für das entfernte Gerät ist kein Passwort festgelegt
auth-peer-identity-failed = Die Identität des entfernten Geräts konnte nicht überprüft werden

## Verbinden, auf dem steuernden Gerät

status-connecting = Verbindung wird hergestellt…
status-connecting-server = Verbindung zum Server wird hergestellt…
status-finding-device = Gerät wird gesucht…
status-connecting-to = Verbindung mit „{ $name }“ wird hergestellt…
status-waiting-approval = Warten, bis die Gegenseite annimmt…
status-checking-password = Passwort wird geprüft…
status-checking-account = Konto wird geprüft…
status-waiting-picture = Warten auf das Bild…

## Laufende Sitzung, auf dem steuernden Gerät

session-disconnected = Getrennt
session-control-closed = Die Verbindung wurde geschlossen
session-drops-at-once = Die Verbindung bricht gleich nach dem Aufbau ab. Prüfen Sie Netzwerk oder Firewall.
session-host-updating = Der entfernte Computer aktualisiert { brand } und ist gleich wieder da
session-no-decoder = Dieses Gerät kann das Video des entfernten Computers nicht dekodieren
session-undecodable = Das Video des entfernten Computers kann nicht dekodiert werden
session-no-picture = Vom entfernten Computer kommt kein Bild an
session-picture-dropping = Das Bild verliert Einzelbilder, das Netzwerk ist zu langsam
session-picture-other-way = Das Bild kommt nicht durch, ein anderer Weg wird versucht
session-picture-dropped = Das Bild kommt nicht mehr an
session-privacy-old-host = Die Version des entfernten Computers unterstützt den Sichtschutz nicht
controller-ended = Die Verbindung wurde beendet
connection-lost = Die Verbindung ist abgebrochen

## Fehler in einfachen Worten

error-generic = Etwas ist schiefgelaufen
error-retry = Etwas ist schiefgelaufen, versuchen Sie es erneut
error-permission = Zugriff verweigert
error-not-found = Nicht gefunden
error-disk-full = Der Datenträger ist voll
error-exists = Ist bereits vorhanden
error-timeout = Hat zu lange gedauert
error-peer-offline = Das andere Gerät ist offline
error-unreachable = Das andere Gerät ist nicht erreichbar
error-refused = Die Verbindung wurde abgelehnt

## Portweiterleitung, auf dem steuernden Gerät

ports-local-in-use = Port { $port } wird auf diesem Computer bereits verwendet
ports-local-denied = Port { $port } darf auf diesem Computer nicht verwendet werden
ports-local-failed = Port { $port } konnte auf diesem Computer nicht geöffnet werden: { $error }
ports-host-no-response = Der entfernte Computer reagiert nicht
ports-host-closed = Der entfernte Computer hat die Weiterleitung geschlossen
ports-closed = Die Weiterleitung wurde geschlossen
ports-link-timeout = Zeitüberschreitung bei der weitergeleiteten Verbindung
ports-unsupported = Der entfernte Computer unterstützt keine Portweiterleitung
