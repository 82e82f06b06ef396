# Host-Abfrage (das Panel): Verbindungsanfragen, Anmeldeanfragen, das Verbindungsfenster.

## Verbindungsfenster: was jedes verbundene Gerät tut

prompt-row-control = Steuert
prompt-row-view = Sieht an
prompt-row-files = Überträgt Dateien
prompt-row-console = Konsole
prompt-row-ports = Portweiterleitung

## Eine Verbindungsanfrage an diesen Computer

prompt-request-control = „{ $name }“ möchte diesen Computer steuern
prompt-request-view = „{ $name }“ möchte diesen Computer ansehen
prompt-request-files = „{ $name }“ möchte Dateien mit diesem Computer austauschen
prompt-request-console = „{ $name }“ möchte eine Konsole auf diesem Computer öffnen
prompt-request-ports = „{ $name }“ möchte Ports dieses Computers weiterleiten
prompt-peer-id = Deren Geräte-ID { $id }
prompt-view-to-control = Die Gegenseite sieht diesen Computer an und bittet darum, ihn zu steuern
prompt-confirm-code = Prüfen Sie, ob deren Bildschirm diesen Code zeigt:
prompt-auto-deny =
    { $seconds ->
        [one] Wird in { $seconds } Sekunde abgelehnt
       *[other] Wird in { $seconds } Sekunden abgelehnt
    }
prompt-accept = Annehmen

## Ein neues Gerät meldet sich beim Konto dieses Computers an

prompt-login-title = Ein neues Gerät „{ $name }“ meldet sich beim Konto dieses Computers an
prompt-login-not-you = Wenn Sie das nicht sind, lehnen Sie ab und ändern Sie Ihr Kontopasswort
prompt-login-locked = Ein Sperrpasswort ist festgelegt: Entsperren Sie { brand }, um es zu erlauben

## Verbindungsfenster: wer verbunden ist

prompt-peer-yours = Eines Ihrer Geräte
prompt-peer-temporary = Geräte-ID { $id } · temporäres Passwort
prompt-peer-fixed = Geräte-ID { $id } · festes Passwort
prompt-peer-accepted = Geräte-ID { $id } · auf diesem Computer angenommen
prompt-peer-other = Geräte-ID { $id }
prompt-allow-control = Steuerung erlauben
prompt-allow-control-tip = Erlaubt der Gegenseite, Tastatur und Maus dieses Computers zu verwenden
prompt-view-only-tip = Die Gegenseite sieht den Bildschirm, kann ihn aber nicht steuern
prompt-disconnect-all = Alle trennen
prompt-row-usb = USB-Gerät „{ $name }“
prompt-more-requests =
    { $count ->
        [one] { $count } weitere Anfrage
       *[other] { $count } weitere Anfragen
    }
