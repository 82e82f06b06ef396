# Aplicación principal: ventana de transferencia de archivos y consola.

## Ventana de transferencia de archivos: navegación

fw-open-folder-first = Abra primero una carpeta
# $count: elementos de la carpeta o de la selección.
fw-items =
    { $count ->
        [one] { $count } elemento
       *[other] { $count } elementos
    }
# $what: un nombre de archivo o fw-items.
fw-upload-what = Subir { $what }
fw-download-what = Descargar { $what }
# $count: transferencias aún en curso.
fw-unfinished-title =
    { $count ->
        [one] { $count } transferencia no ha terminado
       *[other] { $count } transferencias no han terminado
    }
fw-unfinished-close-body = Al cerrar la ventana se cancelan las transferencias sin terminar.
fw-unfinished-back-body = Al volver atrás se cancelan las transferencias sin terminar.
fw-cancel-and-close = Cancelar y cerrar
fw-cancel-and-back = Cancelar y volver
fw-keep-transferring = Seguir transfiriendo
fw-control-tip = Arrastre archivos de un lado a otro para copiarlos
fw-waiting-approval = Esperando a que el otro lado acepte…
fw-reconnecting = Reconectando…
# Botón que abre la carpeta superior.
fw-up = Subir un nivel
# $folder: la carpeta de destino.
fw-download-to = Descargar en { $folder }
fw-upload-to = Subir a { $folder }
fw-places = Ubicaciones
fw-new-folder = Nueva carpeta
fw-loading = Cargando…
fw-refresh = Actualizar
fw-col-size = Tamaño
fw-col-modified = Modificado
# $count: cuántas entradas se muestran.
fw-truncated = Se muestran los primeros { $count } elementos
fw-cannot-open = No se puede abrir «{ $name }»
fw-empty-folder = Esta carpeta está vacía
# Nombre predeterminado de una carpeta recién creada.
fw-new-folder-name = Nueva carpeta
fw-upload-to-remote = Subir al equipo remoto
fw-download-to-local = Descargar en este equipo
fw-cannot-make-folder = No se pudo crear la carpeta: { $error }

## Ventana de transferencia de archivos: la lista de transferencias

fw-transfers = Transferencias
# $count: transferencias en curso.
fw-running = { $count } en curso
fw-clear-finished = Borrar las finalizadas
fw-no-transfers = Aún no hay transferencias
fw-folder-name = Carpeta «{ $name }»
fw-show-in-folder = Mostrar en la carpeta
fw-job-paused = En pausa
fw-job-preparing = Preparando…
# $speed: p. ej., «4,2 MB/s»; $left: tiempo restante, p. ej., «2 min 5 s».
fw-job-rate-left = { $speed } · quedan { $left }
fw-job-done = Listo
fw-job-average = Media: { $speed }
fw-job-failed = Error
# Duraciones: $h horas, $m minutos, $s segundos.
fw-dur-hm = { $h } h { $m } min
fw-dur-ms = { $m } min { $s } s
fw-dur-s = { $s } s
fw-cannot-open-error = No se puede abrir { $path }: { $error }

## Ventana de transferencia de archivos: entradas de ejemplo para capturas de pantalla

fw-demo-report = Informe trimestral.pdf
fw-demo-notes = Notas de la reunión.txt
fw-demo-long-name = Un archivo con un nombre demasiado largo para caber en la lista.docx
fw-demo-photos = Fotos de vacaciones
fw-demo-project = Proyecto

## Consola

# $lines: líneas entre la vista y la salida más reciente.
term-scrolled-up =
    { $lines ->
        [one] { $lines } línea más reciente abajo
       *[other] { $lines } líneas más recientes abajo
    }
term-closed = Se cerró la consola
term-starting = Iniciando la consola…
term-exited = La consola ha finalizado
# $code: el código de salida del shell.
term-exited-code = La consola finalizó con el código de salida { $code }
