# Application principale : fenêtre de transfert de fichiers et console.

## Fenêtre de transfert de fichiers : navigation

fw-open-folder-first = Ouvrez d'abord un dossier
# $count : éléments du dossier ou de la sélection.
fw-items =
    { $count ->
        [one] { $count } élément
       *[other] { $count } éléments
    }
# $what : un nom de fichier ou fw-items.
fw-upload-what = Envoyer { $what }
fw-download-what = Télécharger { $what }
# $count : transferts encore en cours.
fw-unfinished-title =
    { $count ->
        [one] { $count } transfert n'est pas terminé
       *[other] { $count } transferts ne sont pas terminés
    }
fw-unfinished-close-body = Fermer la fenêtre annule les transferts non terminés.
fw-unfinished-back-body = Revenir en arrière annule les transferts non terminés.
fw-cancel-and-close = Annuler et fermer
fw-cancel-and-back = Annuler et revenir
fw-keep-transferring = Poursuivre les transferts
fw-control-tip = Faites glisser des fichiers d'un côté à l'autre pour les copier
fw-waiting-approval = En attente de l'acceptation par l'autre côté…
fw-reconnecting = Reconnexion…
# Bouton qui ouvre le dossier parent.
fw-up = Dossier parent
# $folder : le dossier de destination.
fw-download-to = Télécharger dans { $folder }
fw-upload-to = Envoyer dans { $folder }
fw-places = Emplacements
fw-new-folder = Nouveau dossier
fw-loading = Chargement…
fw-refresh = Actualiser
fw-col-size = Taille
fw-col-modified = Modifié
# $count : combien d'entrées sont affichées.
fw-truncated = Affichage des { $count } premiers éléments
fw-cannot-open = Impossible d'ouvrir « { $name } »
fw-empty-folder = Ce dossier est vide
# Nom par défaut d'un dossier nouvellement créé.
fw-new-folder-name = Nouveau dossier
fw-upload-to-remote = Envoyer vers l'ordinateur distant
fw-download-to-local = Télécharger sur cet ordinateur
fw-cannot-make-folder = Impossible de créer le dossier : { $error }

## Fenêtre de transfert de fichiers : la liste des transferts

fw-transfers = Transferts
# $count : transferts en cours.
fw-running = { $count } en cours
fw-clear-finished = Effacer les transferts terminés
fw-no-transfers = Aucun transfert pour l'instant
fw-folder-name = Dossier « { $name } »
fw-show-in-folder = Afficher dans le dossier
fw-job-paused = En pause
fw-job-preparing = Préparation…
# $speed : par ex. « 4,2 Mo/s » ; $left : temps restant, par ex. « 2 min 5 s ».
fw-job-rate-left = { $speed } · temps restant : { $left }
fw-job-done = Terminé
fw-job-average = Moyenne : { $speed }
fw-job-failed = Échec
# Durées : $h heures, $m minutes, $s secondes.
fw-dur-hm = { $h } h { $m } min
fw-dur-ms = { $m } min { $s } s
fw-dur-s = { $s } s
fw-cannot-open-error = Impossible d'ouvrir { $path } : { $error }

## Fenêtre de transfert de fichiers : exemples pour les captures d'écran

fw-demo-report = Rapport trimestriel.pdf
fw-demo-notes = Notes de réunion.txt
fw-demo-long-name = Un fichier dont le nom est bien trop long pour tenir dans la liste.docx
fw-demo-photos = Photos de vacances
fw-demo-project = Projet

## Console

# $lines : lignes entre la vue et la sortie la plus récente.
term-scrolled-up =
    { $lines ->
        [one] { $lines } nouvelle ligne plus bas
       *[other] { $lines } nouvelles lignes plus bas
    }
term-closed = La console a été fermée
term-starting = Démarrage de la console…
term-exited = La console s'est terminée
# $code : le code de sortie du shell.
term-exited-code = La console s'est terminée avec le code de sortie { $code }
