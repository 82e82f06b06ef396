# Aplicación principal: mis dispositivos y reenvío de puertos.

## Navegación y favoritos

nav-assist = Asistencia remota
fav-title = Favoritos
fav-add = Añadir a favoritos
fav-remove = Quitar de favoritos
fav-forget-password = Olvidar la contraseña guardada

## Mis dispositivos: la lista

dev-no-match = Ningún dispositivo coincide con la búsqueda
dev-badge-more = Más
# Formas de acceder a un dispositivo, mostradas en su tarjeta.
dev-entry-files = Archivos
dev-entry-view = Ver
dev-entry-ports = Puertos
# $label: una de las entradas anteriores; $count: cuántas están abiertas.
dev-entry-with-count = { $label } ({ $count })
dev-copy-id = Copiar ID del dispositivo
dev-remove-from-account = Quitar de la cuenta
dev-change-fixed-password = Cambiar la contraseña fija
dev-set-fixed-password = Establecer contraseña fija
dev-hosting-off = Acceso remoto desactivado
dev-hosting-on = Acceso remoto activado
dev-signed-out-note = Inicie sesión para ver aquí los dispositivos de su cuenta.
dev-sign-in-up = Iniciar sesión o registrarse
# $total: número de dispositivos de la cuenta.
dev-count =
    { $total ->
        [one] { $total } dispositivo
       *[other] { $total } dispositivos
    }
# $total: número de dispositivos; $online: cuántos están en línea.
dev-count-online =
    { $total ->
        [one] { $total } dispositivo
       *[other] { $total } dispositivos
    } · { $online } en línea
dev-refreshing = Actualizando…
dev-refresh = Actualizar
dev-offline = Sin conexión
dev-online = En línea
dev-checking = Comprobando…
dev-status-unknown = Estado desconocido
dev-show-window = Mostrar ventana
dev-show-all-count = Mostrar todo ({ $count })
# $count: puertos reenviados activos para este dispositivo.
dev-ports-open =
    { $count ->
        [one] { $count } puerto reenviado
       *[other] { $count } puertos reenviados
    }
dev-empty-note = Aquí aparecen los dispositivos en los que inicie sesión con su cuenta.

## Mis dispositivos: detalles del dispositivo

dev-config = Configuración
dev-info-model = Modelo
dev-info-system = Sistema
dev-info-cpu = Procesador
dev-info-gpu = Gráficos
dev-info-memory = Memoria
dev-info-screens = Pantallas
dev-info-mac = Dirección MAC
dev-info-hostname = Nombre del equipo
dev-info-version = Versión de { brand }
# Va entre los elementos de una lista, p. ej., dos tamaños de pantalla.
dev-list-separator = { ", " }
# $name: el nombre del dispositivo.
dev-remove-title = ¿Quitar «{ $name }» de su cuenta?
dev-remove-body = El dispositivo sigue instalado, pero ya no aparecerá en su cuenta hasta que vuelva a iniciar sesión.
# $peer: el dispositivo que está conectado a él.
dev-in-use = En uso por { $peer }
# $device: el dispositivo cuya conexión se iba a finalizar.
dev-end-failed = No se pudo finalizar la conexión en «{ $device }»
dev-end-update = Actualice { brand } en «{ $device }» para poder finalizar sus conexiones desde aquí
dev-end-offline = «{ $device }» está sin conexión
dev-end-gone = Esa conexión ya ha finalizado
dev-details = Detalles

## Mis dispositivos: teléfonos y tabletas

dev-phones = Teléfonos y tabletas
dev-control-only = Puede controlar, no puede ser controlado
dev-phone-note = Los teléfonos y tabletas de su cuenta pueden controlar sus equipos, pero ellos mismos no pueden ser controlados.
# $date: cuándo se usó por última vez.
dev-phone-last = Último uso: { $date }
dev-remove-phone-body = Se cerrará la sesión de su cuenta en este teléfono o tableta.

## Reenvío de puertos: ajustes predefinidos y ejemplos

pf-preset-rdp = Escritorio remoto (RDP)
pf-preset-web = Página web
pf-preset-web-port = Página web (puerto { $port })
pf-demo-screen-sharing = Compartir pantalla
pf-demo-nas = Página de administración del NAS
pf-test-rule = Reenvío de prueba (puerto { $port })
# Nombre que se da a un reenvío al que el usuario no puso nombre.
pf-default-name = Puerto { $port }
pf-open-browser = Abrir en el navegador
pf-open-screen-sharing = Abrir Compartir pantalla
pf-open-rdp = Abrir Escritorio remoto
# $target: dirección y puerto en el lado remoto; $device: el dispositivo remoto; $local: la dirección en este equipo.
pf-sentence = { $target } en «{ $device }» está disponible en { $local } en este equipo
# $address: la dirección local a la que conectarse.
pf-hint-rdp-mac = En Windows App (Microsoft Remote Desktop), añada un PC en { $address }
pf-hint-rdp-win = En Conexión a Escritorio remoto, conéctese a { $address }
pf-hint-ssh = Conéctese con: ssh -p { $port } localhost
pf-hint-vnc = En un visor VNC, conéctese a { $address }

## Reenvío de puertos: la página de un dispositivo

pf-page-intro = Use los servicios de «{ $name }» como si se ejecutaran en este equipo.
pf-page-info = Los puertos reenviados funcionan mientras esta aplicación está abierta y el dispositivo remoto está en línea.
pf-idle = Sin uso
# $route: la ruta de red, p. ej., «P2P (IPv6)».
pf-connected = Conectado · { $route }
# $ms: tiempo de ida y vuelta en milisegundos.
pf-connected-rtt = Conectado · { $route } · { $ms } ms
pf-update-host = No se pudo actualizar el dispositivo remoto: { $error }
pf-retrying = Reintentando…
pf-add = Añadir reenvío
pf-device-offline = Dispositivo sin conexión
pf-empty = Aún no hay puertos reenviados
# $name: el nombre de un ajuste predefinido; $port: su puerto.
pf-add-preset-tip = Reenviar { $name } (puerto { $port })
pf-off = Desactivado
pf-waiting = Esperando al dispositivo…
pf-paused = En pausa mientras «{ $device }» está sin conexión
pf-resume = Reanudar
pf-ready = Listo
# $count: conexiones abiertas; $down y $up: datos recibidos y enviados, ya formateados.
pf-traffic =
    { $count ->
        [one] { $count } conexión
       *[other] { $count } conexiones
    } · ↓ { $down } · ↑ { $up }
pf-edit = Editar
pf-turn-off = Desactivar
pf-turn-on = Activar
pf-copy-local = Copiar dirección local
pf-delete-title = ¿Eliminar «{ $name }»?

## Reenvío de puertos: añadir y editar

pf-host-required = Introduzca la dirección remota
pf-port-range = Introduzca un puerto del 1 al 65535
pf-local-range = Introduzca un puerto local del 1 al 65535
pf-local-taken = El puerto { $port } ya está en uso en este equipo
pf-edit-title = Editar reenvío
pf-add-title = Añadir reenvío
pf-custom = Personalizado
pf-name-hint = Nombre (opcional)
pf-remote-address = Dirección remota
pf-remote-address-tip = La dirección tal como la ve el dispositivo remoto. Use localhost para un servicio de ese mismo dispositivo.
pf-remote-port = Puerto remoto
pf-local-port = Puerto local
# $value: una entrada de ejemplo.
pf-example = Por ejemplo: { $value }
# $local: el puerto local; $target: adónde lleva en el lado remoto.
pf-summary = localhost:{ $local } a { $target }

## Reenvío de puertos: resumen y salida

pf-turn-all-off = Desactivar todos
pf-overview-info = El reenvío de puertos permite acceder desde este equipo a los servicios de sus dispositivos remotos.
pf-none-on = No hay ningún reenvío activo
# $count: reenvíos activos.
pf-quit-title =
    { $count ->
        [one] { $count } reenvío sigue activo
       *[other] { $count } reenvíos siguen activos
    }
pf-quit-body = Al salir se desactiva el reenvío de puertos. En su lugar, puede mantener la aplicación en segundo plano.
pf-keep-running = Mantener en ejecución
pf-quit-stop = Detener y salir
