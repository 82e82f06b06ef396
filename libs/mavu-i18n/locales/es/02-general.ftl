# Tipos de sesión, ajustes predefinidos de calidad de imagen, dónde se guardó un archivo recibido, errores en general.

## Tipos de sesión
## Para qué es una conexión.

kind-control = Control remoto
kind-view = Ver pantalla
kind-files = Transferir archivos
kind-console = Consola
kind-ports = Reenvío de puertos
kind-manage = Administrar conexiones

## Ajustes predefinidos de calidad de imagen
## Nombres cortos y luego una línea que explica cada uno.

quality-auto = Automática
quality-smooth = Fluida
quality-balanced = Equilibrada
quality-sharp = Nítida
quality-saver = Ahorro de datos
quality-game = Juegos
quality-custom = Personalizada
quality-auto-hint = Se adapta a la red a medida que cambia
quality-smooth-hint = Primero la fluidez del movimiento, después el detalle
quality-balanced-hint = Una buena combinación de detalle y movimiento fluido
quality-sharp-hint = El máximo detalle, para texto e imágenes fijas
quality-saver-hint = Usa menos datos en conexiones lentas o de uso medido
quality-game-hint = Mínimo retardo y alta velocidad de fotogramas, para juegos
quality-custom-hint = Elija usted mismo la resolución, la velocidad de fotogramas y la tasa de bits

## Dónde se guardó un archivo recibido
## Se usa como $place en hp-file-received.

place-desktop = Escritorio
place-downloads = Descargas

## Errores en general

# Une un error con su causa. $context: lo que se estaba haciendo; $cause: por qué falló.
error-cause = { $context }: { $cause }
error-internal = Error interno
