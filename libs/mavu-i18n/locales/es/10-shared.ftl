# Aplicación principal: palabras compartidas (botones, elementos de menú) y la configuración de idioma.

## Configuración de idioma y diagnóstico

settings-language = Idioma
settings-language-system = Igual que el sistema
settings-diagnostics = Diagnóstico
settings-diagnostics-note = Enviar informes de errores anónimos para ayudar a mejorar { brand }

## Menú de la bandeja y de la barra de menús

tray-open = Abrir { brand }
tray-service-not-running = El servicio en segundo plano no se está ejecutando
tray-copy-id = Copiar ID del dispositivo
# $id: el ID de dispositivo de este equipo.
tray-copy-id-value = Copiar ID del dispositivo ({ $id })
tray-lock-now = Bloquear ahora
tray-quit = Salir de { brand }
# $count: reenvíos activos.
tray-ports = Reenvío de puertos (activos: { $count })
tray-ports-off = El reenvío de puertos está desactivado
tray-quit-ports = Salir y detener el reenvío de puertos
# $place: "menubar" en un Mac, "tray" en otros sistemas.
tray-ports-kept =
    El reenvío de puertos sigue funcionando. { brand } permanece en { $place ->
        [menubar] la barra de menús
       *[tray] la bandeja del sistema
    }.

## Botones y otras palabras compartidas

ui-cancel = Cancelar
ui-close = Cerrar
ui-retry = Reintentar
ui-got-it = Entendido
ui-more = Más
ui-back = Atrás
ui-rename = Cambiar nombre
ui-search = Buscar
ui-remove = Quitar
ui-open = Abrir
ui-deny = Denegar
ui-allow = Permitir
ui-disconnect = Desconectar
ui-reconnect = Reconectar
ui-settings = Configuración
ui-my-devices = Mis dispositivos
ui-this-device = Este dispositivo
# $error: lo que salió mal.
ui-failed = Error: { $error }
ui-cancelled = Cancelado
ui-connecting = Conectando…
ui-view-only = Solo ver
ui-download = Descargar
ui-upload = Subir
ui-sign-in = Iniciar sesión
ui-sign-up = Registrarse
ui-sign-out = Cerrar sesión
ui-name = Nombre
ui-passwords-differ = Las contraseñas no coinciden
ui-copy = Copiar
ui-copied = Copiado
ui-save = Guardar
ui-delete = Eliminar
ui-connect = Conectar
ui-done = Listo

## Salir mientras hay otros conectados

# $count: dispositivos conectados a este equipo; $name: el dispositivo, cuando hay exactamente uno.
quit-while-hosting =
    { $count ->
        [1] «{ $name }» está conectado a este equipo. Al salir, se desconectará.
       *[other] Hay { $count } dispositivos conectados a este equipo. Al salir, se desconectarán.
    }
