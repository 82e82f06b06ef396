# Transfert de fichiers sur l'hôte, transferts sur le contrôleur.

## Transfert de fichiers sur l'hôte
## Envoyés par l'hôte au contrôleur quand une opération sur un fichier échoue.

files-not-connected = Non connecté à l'ordinateur distant
files-old-host = L'ordinateur distant a besoin d'une version plus récente de { brand } pour cela
files-old-host-mkdir = L'ordinateur distant a besoin d'une version plus récente de { brand } pour créer des dossiers
files-refused-view-only = Impossible de transférer des fichiers en mode affichage seul
files-refused-receive = Le côté distant n'accepte pas de fichiers
files-refused-browse = Le côté distant ne permet pas de parcourir ni de télécharger ses fichiers
# $path : le chemin sur l'hôte.
files-bad-path = Chemin non pris en charge : { $path }
files-cannot-open = Impossible d'ouvrir { $path }
files-not-a-file = Ce n'est pas un fichier : { $path }
files-not-a-folder = Ce n'est pas un dossier : { $path }
files-resume-beyond-end = La position de reprise se situe au-delà de la fin du fichier
files-shrank-while-sending = La taille du fichier a diminué pendant son envoi
# $name : le nom refusé.
files-bad-name = Nom de fichier non valide : { $name }
files-bad-folder-name = Nom de dossier non valide
files-name-taken = Un fichier ou un dossier portant ce nom existe déjà
files-cannot-make-folder = Impossible de créer le dossier { $path }
files-folder-missing = Le dossier n'existe pas : { $path }
files-cannot-create-path = Impossible de créer { $path }
files-cannot-write = Impossible d'écrire dans { $path }

## Points de départ de la liste de fichiers de l'hôte

files-root-desktop = Bureau
files-root-documents = Documents
files-root-documents-mac = Documents
files-root-downloads = Téléchargements
files-root-home = Dossier personnel
files-root-disk = Disque (/)
# $drive : une lettre de lecteur Windows, par ex. C:
files-root-local-disk = Disque local ({ $drive })

## Transferts sur le contrôleur

transfer-cancelled = Annulé
transfer-clipboard = Presse-papiers
# Étiquettes après le nom d'un transfert. $name : le fichier ou le dossier.
transfer-tag-clipboard = { $name } (presse-papiers)
transfer-tag-download = { $name } (téléchargement)
# $name : le dossier ; $count : les fichiers qu'il contient.
transfer-folder-label =
    { $name } ({ $count ->
        [one] { $count } fichier
       *[other] { $count } fichiers
    })
transfer-not-resumed = Le transfert n'a pas pu être repris, il a donc recommencé depuis le début
transfer-interrupted = Le transfert a été interrompu
# $max : le nombre maximal de fichiers à la fois.
transfer-too-many-files = Trop de fichiers : { $max } au maximum à la fois
transfer-empty-folder = Le dossier est vide
transfer-cannot-open-error = Impossible d'ouvrir { $path } : { $error }
transfer-old-host-into = La version de l'ordinateur distant ne peut pas recevoir de fichiers dans un dossier choisi
transfer-old-host-folders = La version de l'ordinateur distant ne peut pas transférer de dossiers
transfer-old-host-download-folder = La version de l'ordinateur distant ne permet pas de télécharger des dossiers
transfer-old-host-resume = La version de l'ordinateur distant ne peut pas reprendre les transferts
transfer-changed-while-sending = Le fichier a été modifié pendant son envoi
transfer-not-confirmed = L'ordinateur distant n'a pas confirmé la réception du fichier
# $size : la limite, par ex. « 4 Go ».
transfer-folder-too-big = Le dossier est trop volumineux (plus de { $size })
transfer-clipboard-too-big = Les fichiers copiés sont trop volumineux (plus de { $size })
transfer-remote-clipboard-too-big = Les fichiers copiés sur l'ordinateur distant sont trop volumineux (plus de { $size })
transfer-cannot-stage = Impossible de préparer les fichiers pour le collage : { $error }
transfer-shrank-on-host = La taille du fichier a diminué sur l'ordinateur distant pendant son envoi
transfer-cannot-create-file = Impossible de créer le fichier
transfer-too-much-data = Plus de données sont arrivées que le fichier n'en contient
# $got : la quantité reçue ; $size : la taille du fichier.
transfer-download-interrupted = Le téléchargement s'est arrêté après { $got } sur { $size }
