# Transferencia de archivos en el anfitrión, transferencias en el controlador.

## Transferencia de archivos en el anfitrión
## El anfitrión los envía al controlador cuando falla una operación con archivos.

files-not-connected = No hay conexión con el equipo remoto
files-old-host = El equipo remoto necesita una versión más reciente de { brand } para esto
files-old-host-mkdir = El equipo remoto necesita una versión más reciente de { brand } para crear carpetas
files-refused-view-only = No se pueden transferir archivos en el modo de solo visualización
files-refused-receive = El lado remoto no acepta archivos
files-refused-browse = El lado remoto no permite explorar ni descargar sus archivos
# $path: la ruta en el anfitrión.
files-bad-path = Ruta no admitida: { $path }
files-cannot-open = No se puede abrir { $path }
files-not-a-file = No es un archivo: { $path }
files-not-a-folder = No es una carpeta: { $path }
files-resume-beyond-end = La posición de reanudación está más allá del final del archivo
files-shrank-while-sending = El archivo se redujo mientras se enviaba
# $name: el nombre que se rechazó.
files-bad-name = Nombre de archivo no válido: { $name }
files-bad-folder-name = Nombre de carpeta no válido
files-name-taken = Ya existe un archivo o una carpeta con este nombre
files-cannot-make-folder = No se puede crear la carpeta { $path }
files-folder-missing = La carpeta no existe: { $path }
files-cannot-create-path = No se puede crear { $path }
files-cannot-write = No se puede escribir en { $path }

## Puntos de partida de la lista de archivos del anfitrión

files-root-desktop = Escritorio
files-root-documents = Documentos
files-root-documents-mac = Documentos
files-root-downloads = Descargas
files-root-home = Carpeta personal
files-root-disk = Disco (/)
# $drive: una letra de unidad de Windows, p. ej., C:
files-root-local-disk = Disco local ({ $drive })

## Transferencias en el controlador

transfer-cancelled = Cancelada
transfer-clipboard = Portapapeles
# Etiquetas tras el nombre de una transferencia. $name: el archivo o la carpeta.
transfer-tag-clipboard = { $name } (portapapeles)
transfer-tag-download = { $name } (descarga)
# $name: la carpeta; $count: archivos que contiene.
transfer-folder-label =
    { $name } ({ $count ->
        [one] { $count } archivo
       *[other] { $count } archivos
    })
transfer-not-resumed = No se pudo reanudar la transferencia, así que empezó de nuevo
transfer-interrupted = Se interrumpió la transferencia
# $max: el máximo de archivos permitidos a la vez.
transfer-too-many-files = Demasiados archivos: como máximo { $max } a la vez
transfer-empty-folder = La carpeta está vacía
transfer-cannot-open-error = No se puede abrir { $path }: { $error }
transfer-old-host-into = La versión del equipo remoto no puede recibir archivos en una carpeta elegida
transfer-old-host-folders = La versión del equipo remoto no puede transferir carpetas
transfer-old-host-download-folder = La versión del equipo remoto no puede descargar carpetas
transfer-old-host-resume = La versión del equipo remoto no puede reanudar transferencias
transfer-changed-while-sending = El archivo cambió mientras se enviaba
transfer-not-confirmed = El equipo remoto no confirmó que el archivo llegara
# $size: el límite, p. ej., «4 GB».
transfer-folder-too-big = La carpeta es demasiado grande (más de { $size })
transfer-clipboard-too-big = Los archivos copiados son demasiado grandes (más de { $size })
transfer-remote-clipboard-too-big = Los archivos copiados en el equipo remoto son demasiado grandes (más de { $size })
transfer-cannot-stage = No se pudieron preparar los archivos para pegarlos: { $error }
transfer-shrank-on-host = El archivo se redujo en el equipo remoto mientras se enviaba
transfer-cannot-create-file = No se pudo crear el archivo
transfer-too-much-data = Llegaron más datos de los que contiene el archivo
# $got: cuánto llegó; $size: el tamaño del archivo.
transfer-download-interrupted = La descarga se detuvo tras { $got } de { $size }
