# Types de session, préréglages de qualité d'image, emplacement d'un fichier reçu, erreurs en général.

## Types de session
## À quoi sert une connexion.

kind-control = Contrôle à distance
kind-view = Voir l'écran
kind-files = Transférer des fichiers
kind-console = Console
kind-ports = Redirection de ports
kind-manage = Gérer les connexions

## Préréglages de qualité d'image
## Noms courts, puis une ligne d'explication pour chacun.

quality-auto = Automatique
quality-smooth = Fluide
quality-balanced = Équilibrée
quality-sharp = Nette
quality-saver = Économie de données
quality-game = Jeu
quality-custom = Personnalisée
quality-auto-hint = S'adapte au réseau au fil de ses variations
quality-smooth-hint = La fluidité d'abord, le détail ensuite
quality-balanced-hint = Un bon compromis entre détail et fluidité
quality-sharp-hint = Le maximum de détail, pour le texte et les images fixes
quality-saver-hint = Consomme moins de données sur les connexions lentes ou limitées
quality-game-hint = Latence minimale et fréquence d'images élevée, pour les jeux
quality-custom-hint = Choisissez vous-même la résolution, la fréquence d'images et le débit

## Emplacement d'un fichier reçu
## Utilisé comme $place dans hp-file-received.

place-desktop = Bureau
place-downloads = Téléchargements

## Erreurs en général

# Relie une erreur à sa cause. $context : ce qui était en cours ; $cause : pourquoi cela a échoué.
error-cause = { $context } : { $cause }
error-internal = Erreur interne
