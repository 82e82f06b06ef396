# Hintergrunddienst (Agent), Windows-Installationsprogramm und sein Setup-Fenster.

## Hintergrunddienst

agent-no-server = Kein Server eingerichtet
agent-cannot-reach-server = Keine Verbindung zum Server: { $error }
agent-session-invalid = Die Sitzung ist ungültig oder abgelaufen
agent-session-mismatch = Die Sitzung konnte nicht überprüft werden
agent-connection-refused = Verbindung abgelehnt
agent-held = Vom Besitzer getrennt. Verbinden Sie sich erneut, um fortzufahren.
agent-same-account-only = Konsole und Portweiterleitung funktionieren nur zwischen Geräten desselben Kontos
agent-previous-still-open = Die vorherige Verbindung ist noch nicht beendet, versuchen Sie es gleich noch einmal
# macOS-Berechtigungen; der Weg durch die Systemeinstellungen steht mit „→“ zwischen den Schritten.
agent-mac-needs-screen = Benötigt die Berechtigung „Bildschirmaufnahme“: Systemeinstellungen → Datenschutz & Sicherheit → Bildschirmaufnahme, „{ brand }“ einschalten
agent-mac-needs-accessibility = Benötigt die Berechtigung „Bedienungshilfen“, um diesen Mac zu steuern: Systemeinstellungen → Datenschutz & Sicherheit → Bedienungshilfen, „{ brand }“ einschalten
agent-mac-needs-both = Benötigt die Berechtigungen „Bildschirmaufnahme“ und „Bedienungshilfen“: Systemeinstellungen → Datenschutz & Sicherheit, „{ brand }“ einschalten
agent-x-no-display = Kein X-Display: DISPLAY ist für { brand } nicht gesetzt, daher kann dieser Bildschirm weder geteilt noch gesteuert werden
agent-x-display-unreachable = Das X-Display { $display } lässt sich nicht öffnen, daher kann dieser Bildschirm weder geteilt noch gesteuert werden
agent-x-no-shm = Dem X-Display fehlt die Erweiterung MIT-SHM, daher kann dieser Bildschirm nicht geteilt werden
agent-x-no-xtest = Dem X-Display fehlt die Erweiterung XTEST, daher kann dieser Computer nicht gesteuert werden
agent-x-no-shm-xtest = Dem X-Display fehlen die Erweiterungen MIT-SHM und XTEST, daher kann dieser Bildschirm weder geteilt noch gesteuert werden
agent-busy-sign-in = Dieser Computer wird gerade ferngesteuert und kann daher nicht mit einem Konto verknüpft werden. Melden Sie sich an, nachdem die Gegenseite getrennt hat
agent-busy-switch = Dieser Computer wird gerade ferngesteuert, daher kann dies nicht eingeschaltet werden. Schalten Sie es ein, nachdem die Gegenseite getrennt hat
agent-busy-password = Dieser Computer wird gerade ferngesteuert, daher kann das Passwort nicht festgelegt werden. Legen Sie es fest, nachdem die Gegenseite getrennt hat
agent-busy-login-request = Dieser Computer wird gerade ferngesteuert, daher können Anmeldeanfragen hier nicht bearbeitet werden
agent-not-online-yet = Noch nicht mit dem Server verbunden, versuchen Sie es gleich noch einmal
agent-not-signed-in = Dieser Computer ist bei keinem Konto angemeldet
# $min: die Mindestzahl an Zeichen.
agent-password-too-short = Das Passwort muss mindestens { $min } Zeichen lang sein
agent-password-too-long = Das Passwort darf höchstens { $max } Zeichen lang sein
agent-password-unusable = Das Passwort darf nur druckbare Zeichen enthalten: keine Zeilenumbrüche, Tabulatoren oder anderen Steuerzeichen
agent-update-check-failed = Die Suche nach Updates ist fehlgeschlagen, prüfen Sie Ihr Netzwerk
agent-update-not-started = Die Installation wurde nicht gestartet
agent-awake-reason = { brand } hält diesen Computer für eine Fernverbindung wach

## Windows-Installationsprogramm: Meldungen und Dialoge

setup-failed = Setup fehlgeschlagen: { $error }
setup-guard-restored = Das letzte Update wurde unterbrochen, daher wurde die vorherige Version wiederhergestellt
setup-update-unfinished = Ein früheres Update wurde nicht abgeschlossen. Führen Sie das Setup erneut aus, um es abzuschließen.
setup-updated = { brand } wurde auf Version { $version } aktualisiert
# $from: installierte Version; $version: neue Version; $path: Installationsordner.
setup-confirm-update =
    { brand } von Version { $from } auf { $version } aktualisieren?
    Installationsordner: { $path }
setup-confirm-install =
    { brand } { $version } installieren?
    Installationsordner: { $path }
setup-installed = { brand } ist installiert
setup-confirm-uninstall = { brand } von diesem Computer entfernen?
setup-uninstalled = { brand } wurde von diesem Computer entfernt
setup-shortcut-description = Greifen Sie von überall auf Ihre Computer zu und steuern Sie sie

## Windows-Installationsprogramm: das Setup-Fenster

setup-window-title = { brand } Setup
setup-sub-version = Version { $version }
setup-sub-update = Update von { $from } auf { $version }
setup-sub-same = Version { $version } ist bereits installiert
setup-sub-newer = Eine neuere Version ({ $installed }) ist bereits installiert
setup-install = Installieren
setup-update = Aktualisieren
setup-reinstall = Neu installieren
setup-open = { brand } öffnen
setup-downgrade = Version { $version } trotzdem installieren
# $terms und $privacy sind die Links setup-legal-terms und setup-legal-privacy.
setup-legal = Mit der Installation stimmen Sie den { $terms } und der { $privacy } zu.
setup-legal-terms = Nutzungsbedingungen
setup-legal-privacy = Datenschutzerklärung
setup-notice-incoming = Nach der Installation können sich andere Geräte mit diesem Computer verbinden, wenn Sie es erlauben.
setup-notice-busy = { brand } wird gerade verwendet. Offene Verbindungen werden während des Updates getrennt.
setup-notice-components = Das Setup installiert auch die Treiber für virtuelle Bildschirme und USB-Geräte.
setup-progress-install = Wird installiert…
setup-progress-update = Wird aktualisiert…
setup-step-prepare = Vorbereiten
setup-step-files = Dateien kopieren
setup-step-start = Dienst starten
setup-step-components = Komponenten installieren
setup-step-finish = Abschließen
setup-done-install = { brand } ist bereit
setup-done-update = Auf Version { $version } aktualisiert
setup-done = Fertig
setup-close = Schließen
setup-failed-install = Installation fehlgeschlagen
setup-failed-update = Update fehlgeschlagen
setup-reason-start = Der Dienst konnte nicht gestartet werden.
setup-reason-files = Einige Dateien konnten nicht ersetzt werden. Schließen Sie { brand } und versuchen Sie es erneut.
setup-reason-disk = Es ist nicht genug Speicherplatz frei.
setup-reason-other = Etwas ist schiefgelaufen (Code { $code }).
setup-outcome-restored = Die vorherige Version wurde wiederhergestellt und funktioniert weiterhin.
setup-outcome-clean = Auf diesem Computer wurde nichts geändert.
setup-retry = Erneut versuchen
setup-view-log = Protokoll anzeigen
setup-copy-details = Details kopieren
setup-copied = Kopiert

## Windows-Installationsprogramm: Deinstallation

setup-uninstall-title = { brand } deinstallieren
setup-uninstall-body = Dadurch wird { brand } von diesem Computer entfernt. Andere Geräte können sich dann nicht mehr mit ihm verbinden.
setup-uninstall-purge = Auch Einstellungen und Protokolle löschen
setup-uninstall = Deinstallieren
setup-cancel = Abbrechen
setup-uninstall-notice-incoming = Jemand ist mit diesem Computer verbunden. Die Deinstallation trennt die Verbindung.
setup-uninstalling = Wird deinstalliert…
setup-unstep-stop = Dienst beenden
setup-unstep-components = Komponenten entfernen
setup-unstep-files = Dateien entfernen
setup-uninstalled-title = { brand } wurde deinstalliert
setup-uninstalled-kept = Ihre Einstellungen wurden behalten, falls Sie es wieder installieren.
setup-uninstalled-purged = Ihre Einstellungen und Protokolle wurden ebenfalls gelöscht.
setup-uninstall-failed-title = Deinstallation fehlgeschlagen
setup-uninstall-failed-body = Einige Teile konnten nicht entfernt werden. Starten Sie den Computer neu und versuchen Sie es erneut.
