# Aplicación principal: ventana de sesión remota (barra de herramientas, menús, lista de transferencias, panel de conexión).

## Avisos durante una sesión

# $name: el nombre de una carpeta.
sess-folder-name = { $name } (carpeta)
sess-control-requested = Se solicitó tomar el control…
sess-waiting-confirm = Esperando a que el otro lado confirme…
sess-control-granted = Ahora tiene el control
sess-privacy-on = La pantalla de privacidad está activada: las personas que están frente al equipo remoto ven una pantalla oscura
sess-virtual-display-error = Problema con la pantalla virtual: { $error }
# $reason: por qué no funcionó la conexión mediante la cuenta.
sess-account-fallback = No se pudo conectar mediante su cuenta ({ $reason }); se conectará con una contraseña
sess-quality-lowered = Se redujo la calidad de imagen porque la red es lenta
sess-quality-recovering = La red ha mejorado; se está aumentando la calidad de imagen…
sess-network-poor-notice = La red es deficiente, por lo que la imagen puede ir con retraso
sess-pick-folder-title = Elija una carpeta para enviar
sess-pick-files-title = Elija archivos para enviar
sess-host-updating = El equipo remoto está actualizando { brand }…
sess-reconnecting-network = La red cambió, reconectando…

## Entradas de ejemplo para capturas de pantalla

sess-demo-file-report = Informe trimestral.pdf
sess-demo-folder = Archivos del proyecto
sess-demo-no-answer = El otro lado no respondió
sess-demo-photos = Fotos de vacaciones
sess-demo-long-name = Un archivo con un nombre demasiado largo para esta lista.mov
sess-demo-recording = Grabación de pantalla.mov

## Superposición de estadísticas
## Los números llegan ya formateados; ms = milisegundos.

sess-stats-latency = Latencia { $p50 } ms · p95 { $p95 } ms
# $decode: tiempo de decodificación; $lost: fotogramas perdidos; $fixed: fotogramas reparados.
sess-stats-decode = Decodificación { $decode } ms · perdidos { $lost } · reparados { $fixed }
# $size: p. ej., 1920×1080; $native: el tamaño propio de la pantalla remota.
sess-stats-picture = Imagen { $size }
sess-stats-picture-native = Imagen { $size } (nativa { $native })
sess-stats-host = Captura { $capture } ms · codificación { $encode } ms · { $fps } fps
# $mbps: límite de tasa de bits; $qp: cuantificador; $shown: fotogramas mostrados por segundo.
sess-stats-cap = Límite { $mbps } Mbit/s · QP { $qp } · { $shown } fps mostrados
sess-stats-audio = Búfer de audio { $buffer } ms · ocultados { $concealed } · vaciados { $underruns }
sess-confirm-code-hint = Compruebe que la otra pantalla muestra el mismo código

## Barra de herramientas

sess-fullscreen = Pantalla completa
sess-fullscreen-exit = Salir de pantalla completa
sess-screen = Pantalla
# $n: el número de la pantalla.
sess-screen-n = Pantalla { $n }
sess-quality = Calidad
sess-keys = Teclas
sess-files = Archivos
sess-sound = Sonido
sess-display-tip = Pantalla { $n } · { $size }
sess-sound-on = Sonido activado
sess-sound-off = Sonido desactivado
sess-remote-sound-on = Sonido del equipo remoto activado
sess-remote-sound-off = Sonido del equipo remoto desactivado
sess-end-tip = Finalizar la conexión
sess-fold-toolbar = Ocultar la barra de herramientas
sess-show-toolbar = Mostrar la barra de herramientas
sess-reconnecting = Reconectando…
sess-reconnecting-tag = Reconectando
sess-privacy = Pantalla de privacidad
sess-waiting-approval = Esperando la aprobación…
sess-resume-control = Tomar el control
sess-old-host-no-switch = La versión del equipo remoto no permite cambiar entre visualización y control
sess-resume-tip-account = Volver a tomar el control de este dispositivo
sess-resume-tip = Pedir al otro lado que le deje tomar el control

## Menú Pantalla

sess-display-n = Pantalla { $n }
sess-display-n-primary = Pantalla { $n } (principal)
sess-display-all = Todas las pantallas
sess-add-virtual = Añadir pantalla virtual
sess-virtual-unsupported = El equipo remoto no admite pantallas virtuales
sess-add-virtual-tip = Añade en el equipo remoto una pantalla que solo usted ve
# $count: cuántas pantallas virtuales hay.
sess-remove-virtual =
    { $count ->
        [1] Quitar la pantalla virtual
       *[other] Quitar todas las pantallas virtuales
    }
sess-privacy-tip = Oscurece la pantalla remota y bloquea su teclado y su ratón, para que las personas que están allí no puedan mirar ni interferir

## Menú Teclas

sess-send-cad = Enviar Ctrl+Alt+Supr
sess-ime = Método de entrada
sess-ime-local-tip = Escribir con el método de entrada de este dispositivo
sess-ctrl-as-cmd = Ctrl como ⌘ Comando
sess-ctrl-as-cmd-tip = Ctrl en este teclado actúa como ⌘ Comando en el Mac remoto
sess-ime-remote = Método de entrada remoto
sess-ime-remote-tip = Escribir con el método de entrada del equipo remoto
sess-view-only-tip-account = Solo está viendo. Puede tomar el control en cualquier momento.
sess-view-only-tip = Solo está viendo. Pida al otro lado que le deje tomar el control.
sess-allow-shortcuts = Enviar atajos del sistema
sess-allow-shortcuts-tip = Los atajos como Alt+Tab se envían al equipo remoto en lugar de a este

## Menú Archivos y lista de transferencias

sess-send-files = Enviar archivos…
sess-send-files-tip = Copiar archivos al equipo remoto
sess-send-folder = Enviar carpeta…
sess-file-window = Ventana de transferencia de archivos
sess-file-window-tip = Explorar los archivos de ambos equipos y copiarlos entre ellos
# $count: transferencias en curso.
sess-running-count =
    { $count ->
        [one] { $count } transferencia en curso
       *[other] { $count } transferencias en curso
    }
# $count: transferencias que fallaron.
sess-failed-count =
    { $count ->
        [one] { $count } transferencia fallida
       *[other] { $count } transferencias fallidas
    }
sess-transfers = Transferencias
sess-open-folder = Abrir carpeta
sess-clear-finished = Borrar las finalizadas

## Menú Calidad

sess-health-good = Buena conexión
sess-health-fair = Conexión aceptable
sess-health-poor = Conexión deficiente
sess-preset-recommended = Recomendado
# $res: una resolución como 1080p; $fps: fotogramas por segundo.
sess-res-fps = { $res } · { $fps } fps
sess-original-res = Resolución original
sess-quality-game = Modo de juego
sess-steady-wifi = Wi-Fi más estable
sess-boost-check = Comprobando si se puede activar…
# $height: altura de la imagen en píxeles, p. ej., 1080.
sess-res-max = Hasta { $height }p
sess-resolution = Resolución
sess-frame-rate = Velocidad de fotogramas
sess-bitrate-cap = Límite de tasa de bits
sess-fps-value = { $fps } fps

## Entradas de transferencia

sess-paused-network = En pausa, esperando la red
sess-preparing = Preparando…
# $time: p. ej., «2 min 5 s».
sess-time-left = Quedan { $time }
# $size: p. ej., «12 MB»; $folder: adónde se envió.
sess-sent-to = Se enviaron { $size } a { $folder }
sess-downloaded = Se descargaron { $size }
sess-failed = Error
# Duraciones: $h horas, $m minutos, $s segundos.
sess-dur-hm = { $h } h { $m } min
sess-dur-ms = { $m } min { $s } s
sess-dur-s = { $s } s

## Panel de conexión

sess-path-proxy = A través de un proxy local
sess-path-lan = Directa en la red local
sess-path-ipv6 = Directa por IPv6
sess-path-punched = Directa a través de los routers
sess-path-relay = A través de un servidor de retransmisión
sess-link-tip = Cómo llega este dispositivo al equipo remoto
# $path: uno de los textos sess-path-; $note: más detalles.
sess-path-tip = { $path } · { $note }
sess-auto-res-lowered = La resolución se redujo automáticamente para mantener la imagen fluida
sess-auto-720 = Automática (hasta 720p)
sess-row-latency = Latencia
sess-row-bitrate = Tasa de bits
sess-row-addr = Dirección
sess-row-connected = Tiempo conectado
sess-row-latency-p95 = Latencia (p95)
sess-row-decode = Decodificación
sess-row-remote-screen = Pantalla remota
sess-row-capture-encode = Captura / codificación
sess-row-send-fps = Fotogramas enviados
sess-row-qp = Cuantificador (QP)
sess-row-loss = Pérdida de paquetes
sess-row-audio-buffer = Búfer de audio
sess-row-audio-fix = Audio reparado
sess-less = Menos
sess-more = Más
sess-show-stats = Mostrar estadísticas
sess-show-stats-tip = Mostrar en la pantalla los detalles técnicos de la conexión
