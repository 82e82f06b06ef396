# Noms que Windows affiche pour les programmes, le service, les règles du pare-feu et l'écran virtuel.

## Noms affichés par Windows

win-name-host = { brand }
win-name-service = Service { brand }
win-name-setup = Installation de { brand }
win-service-description = Permet à d'autres appareils de se connecter à cet ordinateur avec { brand }.
win-virtual-display = Écran virtuel { brand }
