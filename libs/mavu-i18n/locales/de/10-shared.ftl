# Hauptanwendung: gemeinsame Wörter (Schaltflächen, Menüeinträge) und die Spracheinstellung.

## Sprache und Diagnose

settings-language = Sprache
settings-language-system = Wie System
settings-diagnostics = Diagnose
settings-diagnostics-note = Anonyme Absturzberichte senden, um { brand } zu verbessern

## Menü im Infobereich und in der Menüleiste

tray-open = { brand } öffnen
tray-service-not-running = Hintergrunddienst läuft nicht
tray-copy-id = Geräte-ID kopieren
tray-copy-id-value = Geräte-ID kopieren ({ $id })
tray-lock-now = Jetzt sperren
tray-quit = { brand } beenden
tray-ports = Portweiterleitung ({ $count } an)
tray-ports-off = Portweiterleitung ist aus
tray-quit-ports = Beenden und Portweiterleitung stoppen
tray-ports-kept =
    Die Portweiterleitung läuft weiter. { brand } bleibt { $place ->
        [menubar] in der Menüleiste
       *[tray] im Infobereich
    }.

## Schaltflächen und andere gemeinsame Wörter

ui-cancel = Abbrechen
ui-close = Schließen
ui-retry = Wiederholen
ui-got-it = Verstanden
ui-more = Mehr
ui-back = Zurück
ui-rename = Umbenennen
ui-search = Suchen
ui-remove = Entfernen
ui-open = Öffnen
ui-deny = Ablehnen
ui-allow = Erlauben
ui-disconnect = Trennen
ui-reconnect = Neu verbinden
ui-settings = Einstellungen
ui-my-devices = Meine Geräte
ui-this-device = Dieses Gerät
ui-failed = Fehlgeschlagen: { $error }
ui-cancelled = Abgebrochen
ui-connecting = Verbindung wird hergestellt…
ui-view-only = Nur ansehen
ui-download = Herunterladen
ui-upload = Hochladen
ui-sign-in = Anmelden
ui-sign-up = Registrieren
ui-sign-out = Abmelden
ui-name = Name
ui-passwords-differ = Die Passwörter stimmen nicht überein
ui-copy = Kopieren
ui-copied = Kopiert
ui-save = Speichern
ui-delete = Löschen
ui-connect = Verbinden
ui-done = Fertig

## Beenden, während andere verbunden sind

# $count: mit diesem Computer verbundene Geräte; $name: das Gerät, wenn es genau eines ist.
quit-while-hosting =
    { $count ->
        [1] „{ $name }“ ist mit diesem Computer verbunden. Beim Beenden wird die Verbindung getrennt.
       *[other] { $count } Geräte sind mit diesem Computer verbunden. Beim Beenden werden sie getrennt.
    }
