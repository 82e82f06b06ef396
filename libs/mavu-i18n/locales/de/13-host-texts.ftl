# Vom Host gesendete und auf dem steuernden Gerät angezeigte Texte; Konsole;
# auf dem Host geprüfte Portweiterleitung; Bildschirmaufnahme und virtuelle Bildschirme.

## Vom Host gesendet, auf dem steuernden Gerät angezeigt

host-ended = Der entfernte Computer hat die Verbindung beendet
host-ended-by-device = Von „{ $device }“ getrennt
host-no-video = Der entfernte Computer konnte die Videokodierung nicht starten, verbinden Sie sich erneut
host-no-user = Am entfernten Computer ist kein Benutzer angemeldet
# $kind: die Art der Verbindung, z. B. „Konsole“.
host-kind-unsupported = Der entfernte Computer unterstützt { $kind } nicht
host-view-only-refused = Im Nur-Ansehen-Modus nicht verfügbar
host-view-only-forced = Der entfernte Computer erlaubt nur das Ansehen
host-control-denied = Die Gegenseite hat die Anfrage zur Steuerung abgelehnt oder nicht reagiert
host-switched-to-view = Die Gegenseite hat auf Nur-Ansehen umgeschaltet
host-switched-to-control = Die Gegenseite hat Ihnen die Steuerung überlassen
host-mac-no-gamepad = Gamecontroller werden auf einem Mac als Host noch nicht unterstützt
host-no-gamepad-driver = Der Gamecontroller-Treiber ist auf dem entfernten Computer nicht installiert
host-mac-no-privacy = Der Sichtschutz wird auf einem Mac als Host noch nicht unterstützt
host-vd-no-driver-installed = Der Treiber für virtuelle Bildschirme ist auf dem entfernten Computer nicht installiert
host-vd-no-driver = Auf dem entfernten Computer ist kein Treiber für virtuelle Bildschirme verfügbar
host-vd-unsupported-system = Das System dieses Computers unterstützt keine virtuellen Bildschirme
host-vd-unsupported = Virtuelle Bildschirme werden nicht unterstützt
host-vd-busy = Der virtuelle Bildschirm ist beschäftigt, versuchen Sie es gleich noch einmal
host-vd-in-use = Eine andere Verbindung verwendet den virtuellen Bildschirm
host-vd-installing = Der Treiber für virtuelle Bildschirme wird installiert, versuchen Sie es gleich noch einmal
host-mac-screen-permission = Der andere Mac hat { brand } die Bildschirmaufnahme nicht erlaubt. Auf diesem Mac: Systemeinstellungen → Datenschutz & Sicherheit → Bildschirm- & Systemaudioaufnahme → { brand } einschalten.
host-mac-input-permission = Der andere Mac nimmt Ihre Tastatur und Maus nicht an. Auf diesem Mac: Systemeinstellungen → Datenschutz & Sicherheit → Bedienungshilfen → { brand } einschalten.

## Sichtschutz

# Erscheint auf dem Bildschirm des Hosts, solange der Sichtschutz an ist.
privacy-notice = Dieser Computer wird gerade aus der Ferne verwendet. Der Bildschirm ist zum Schutz der Privatsphäre verdeckt.
privacy-unsupported = Der Sichtschutz ist nicht verfügbar: { $error }

## Konsole auf dem Host

console-no-user = Am entfernten Computer ist kein Benutzer angemeldet, daher kann keine Konsole geöffnet werden
console-cannot-start = Die Befehlszeile konnte nicht gestartet werden
console-cannot-start-pty = Die Befehlszeile konnte nicht gestartet werden (openpty)
console-cannot-start-as-user = Die Befehlszeile konnte nicht als angemeldeter Benutzer gestartet werden
console-powershell-failed = PowerShell konnte nicht gestartet werden: { $error }

## Portweiterleitung, auf dem Host geprüft

ports-port-zero = Der Port darf nicht 0 sein
ports-bad-target = Ungültige Zieladresse
ports-host-not-found = Der entfernte Computer findet „{ $host }“ nicht
ports-resolve-timeout = Zeitüberschreitung auf dem entfernten Computer beim Auflösen von „{ $host }“
ports-target-not-allowed = Diese Adresse darf nicht weitergeleitet werden
ports-nothing-listening = Auf Port { $port } des entfernten Computers läuft nichts
ports-connect-failed = Der entfernte Computer kann keine Verbindung mit { $target } herstellen: { $error }
ports-connect-timeout = Zeitüberschreitung auf dem entfernten Computer beim Verbinden mit { $target }

## Bildschirmaufnahme und virtuelle Bildschirme

screen-recording-unavailable = Berechtigung zur Bildschirmaufnahme nicht erteilt oder nicht verfügbar: { $error }
vd-name = { brand } virtueller Bildschirm { $number }
vd-driver-not-bundled = Der Treiber für virtuelle Bildschirme ist in dieser Installation nicht enthalten
vd-driver-declined = Die Installation des Treibers für virtuelle Bildschirme wurde abgelehnt
vd-mac-unsupported = Das System dieses Macs unterstützt keine virtuellen Bildschirme ({ $class } fehlt)
vd-create-failed = Der virtuelle Bildschirm konnte nicht erstellt werden
vd-bad-resolution = Ungültige Auflösung für den virtuellen Bildschirm
vd-size-refused = Der virtuelle Bildschirm akzeptiert { $width }×{ $height } nicht
vd-did-not-appear = Der virtuelle Bildschirm ist nicht erschienen
