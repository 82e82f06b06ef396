# État de la mise à jour : pourquoi une nouvelle version a été annulée.

## État de la mise à jour

# $seconds : la durée pendant laquelle la nouvelle version devait rester en ligne.
update-not-stable = La nouvelle version n'est pas restée en ligne pendant { $seconds } secondes
update-went-offline = La nouvelle version s'est de nouveau déconnectée après son démarrage
update-not-online = La nouvelle version n'est pas passée en ligne dans les { $seconds } secondes
# Suit une autre raison, d'où la minuscule initiale.
update-restore-failed = la restauration de la version précédente a échoué : { $error }
