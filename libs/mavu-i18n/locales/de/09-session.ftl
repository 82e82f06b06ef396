# Hauptanwendung: Fenster der Fernsitzung (Symbolleiste, Menüs, Übertragungsliste, Verbindungsbereich).

## Hinweise während einer Sitzung

sess-folder-name = { $name } (Ordner)
sess-control-requested = Steuerung angefragt…
sess-waiting-confirm = Warten auf Bestätigung der Gegenseite…
sess-control-granted = Sie haben jetzt die Steuerung
sess-privacy-on = Sichtschutz ist an: Personen am entfernten Computer sehen einen dunklen Bildschirm
sess-virtual-display-error = Problem mit dem virtuellen Bildschirm: { $error }
sess-account-fallback = Verbindung über Ihr Konto nicht möglich ({ $reason }), es wird stattdessen ein Passwort verwendet
sess-quality-lowered = Die Bildqualität wurde verringert, weil das Netzwerk langsam ist
sess-quality-recovering = Das Netzwerk ist besser, die Bildqualität wird erhöht…
sess-network-poor-notice = Das Netzwerk ist schwach, das Bild kann verzögert sein
sess-pick-folder-title = Ordner zum Senden auswählen
sess-pick-files-title = Dateien zum Senden auswählen
sess-host-updating = Der entfernte Computer aktualisiert { brand }…
sess-reconnecting-network = Das Netzwerk hat sich geändert, Verbindung wird wiederhergestellt…

## Beispieleinträge für Bildschirmfotos

sess-demo-file-report = Quartalsbericht.pdf
sess-demo-folder = Projektdateien
sess-demo-no-answer = Die Gegenseite hat nicht geantwortet
sess-demo-photos = Urlaubsfotos
sess-demo-long-name = Eine Datei mit einem Namen, der viel zu lang für diese Liste ist.mov
sess-demo-recording = Bildschirmaufnahme.mov

## Statistik-Einblendung (Zahlen kommen fertig formatiert; ms = Millisekunden)

sess-stats-latency = Latenz { $p50 } ms · p95 { $p95 } ms
sess-stats-decode = Dekodieren { $decode } ms · verloren { $lost } · repariert { $fixed }
sess-stats-picture = Bild { $size }
sess-stats-picture-native = Bild { $size } (nativ { $native })
sess-stats-host = Erfassen { $capture } ms · Kodieren { $encode } ms · { $fps } fps
sess-stats-cap = Limit { $mbps } Mbit/s · QP { $qp } · { $shown } fps angezeigt
sess-stats-audio = Audiopuffer { $buffer } ms · verdeckt { $concealed } · Unterläufe { $underruns }
sess-confirm-code-hint = Prüfen Sie, ob der andere Bildschirm denselben Code zeigt

## Symbolleiste

sess-fullscreen = Vollbild
sess-fullscreen-exit = Vollbild beenden
sess-screen = Bildschirm
sess-screen-n = Bildschirm { $n }
sess-quality = Qualität
sess-keys = Tasten
sess-files = Dateien
sess-sound = Ton
sess-display-tip = Bildschirm { $n } · { $size }
sess-sound-on = Ton an
sess-sound-off = Ton aus
sess-remote-sound-on = Ton des entfernten Computers an
sess-remote-sound-off = Ton des entfernten Computers aus
sess-end-tip = Verbindung beenden
sess-fold-toolbar = Symbolleiste ausblenden
sess-show-toolbar = Symbolleiste einblenden
sess-reconnecting = Verbindung wird wiederhergestellt…
sess-reconnecting-tag = Wird neu verbunden
sess-privacy = Sichtschutz
sess-waiting-approval = Warten auf Bestätigung…
sess-resume-control = Steuerung übernehmen
sess-old-host-no-switch = Die Version des entfernten Computers kann nicht zwischen Ansehen und Steuern wechseln
sess-resume-tip-account = Die Steuerung dieses Geräts wieder übernehmen
sess-resume-tip = Die Gegenseite bitten, Ihnen die Steuerung zu überlassen

## Bildschirm-Menü

sess-display-n = Bildschirm { $n }
sess-display-n-primary = Bildschirm { $n } (Hauptbildschirm)
sess-display-all = Alle Bildschirme
sess-add-virtual = Virtuellen Bildschirm hinzufügen
sess-virtual-unsupported = Der entfernte Computer unterstützt keine virtuellen Bildschirme
sess-add-virtual-tip = Fügt dem entfernten Computer einen Bildschirm hinzu, den nur Sie sehen
sess-remove-virtual =
    { $count ->
        [1] Virtuellen Bildschirm entfernen
       *[other] Alle virtuellen Bildschirme entfernen
    }
sess-privacy-tip = Verdunkelt den entfernten Bildschirm und sperrt dessen Tastatur und Maus, damit Personen vor Ort weder zusehen noch eingreifen können

## Tasten-Menü

sess-send-cad = Strg+Alt+Entf senden
sess-ime = Eingabemethode
sess-ime-local-tip = Mit der Eingabemethode dieses Geräts tippen
sess-ctrl-as-cmd = Strg als ⌘ Befehlstaste
sess-ctrl-as-cmd-tip = Strg auf dieser Tastatur wirkt auf dem entfernten Mac wie die ⌘ Befehlstaste
sess-ime-remote = Entfernte Eingabemethode
sess-ime-remote-tip = Mit der Eingabemethode des entfernten Computers tippen
sess-view-only-tip-account = Sie sehen nur zu. Sie können jederzeit die Steuerung übernehmen.
sess-view-only-tip = Sie sehen nur zu. Bitten Sie die Gegenseite, Ihnen die Steuerung zu überlassen.
sess-allow-shortcuts = Systemkürzel senden
sess-allow-shortcuts-tip = Tastenkürzel wie Alt+Tab gehen an den entfernten Computer statt an diesen

## Dateien-Menü und Übertragungsliste

sess-send-files = Dateien senden…
sess-send-files-tip = Dateien auf den entfernten Computer kopieren
sess-send-folder = Ordner senden…
sess-file-window = Dateiübertragungsfenster
sess-file-window-tip = Dateien beider Computer durchsuchen und zwischen ihnen kopieren
sess-running-count =
    { $count ->
        [one] { $count } Übertragung läuft
       *[other] { $count } Übertragungen laufen
    }
sess-failed-count =
    { $count ->
        [one] { $count } Übertragung fehlgeschlagen
       *[other] { $count } Übertragungen fehlgeschlagen
    }
sess-transfers = Übertragungen
sess-open-folder = Ordner öffnen
sess-clear-finished = Abgeschlossene entfernen

## Qualitäts-Menü

sess-health-good = Gute Verbindung
sess-health-fair = Mittlere Verbindung
sess-health-poor = Schwache Verbindung
sess-preset-recommended = Empfohlen
sess-res-fps = { $res } · { $fps } fps
sess-original-res = Originalauflösung
sess-quality-game = Gaming-Modus
sess-steady-wifi = Stabileres WLAN
sess-boost-check = Es wird geprüft, ob dies eingeschaltet werden kann…
sess-res-max = Bis zu { $height }p
sess-resolution = Auflösung
sess-frame-rate = Bildrate
sess-bitrate-cap = Bitratenlimit
sess-fps-value = { $fps } fps

## Übertragungseinträge

sess-paused-network = Pausiert, Warten auf das Netzwerk
sess-preparing = Wird vorbereitet…
sess-time-left = noch { $time }
sess-sent-to = { $size } an { $folder } gesendet
sess-downloaded = { $size } heruntergeladen
sess-failed = Fehlgeschlagen
sess-dur-hm = { $h } Std. { $m } Min.
sess-dur-ms = { $m } Min. { $s } Sek.
sess-dur-s = { $s } Sek.

## Verbindungsbereich

sess-path-proxy = Über einen lokalen Proxy
sess-path-lan = Direkt im lokalen Netzwerk
sess-path-ipv6 = Direkt über IPv6
sess-path-punched = Direkt durch die Router
sess-path-relay = Über einen Relay-Server
sess-link-tip = Wie dieses Gerät den entfernten Computer erreicht
sess-path-tip = { $path } · { $note }
sess-auto-res-lowered = Die Auflösung wurde automatisch verringert, damit das Bild flüssig bleibt
sess-auto-720 = Automatisch (bis 720p)
sess-row-latency = Latenz
sess-row-bitrate = Bitrate
sess-row-addr = Adresse
sess-row-connected = Verbunden seit
sess-row-latency-p95 = Latenz (p95)
sess-row-decode = Dekodierung
sess-row-remote-screen = Entfernter Bildschirm
sess-row-capture-encode = Erfassung / Kodierung
sess-row-send-fps = Gesendete Bilder
sess-row-qp = Quantisierer (QP)
sess-row-loss = Paketverlust
sess-row-audio-buffer = Audiopuffer
sess-row-audio-fix = Audio repariert
sess-less = Weniger
sess-more = Mehr
sess-show-stats = Statistik anzeigen
sess-show-stats-tip = Technische Details der Verbindung auf dem Bildschirm anzeigen
