// Replaced with the controller scale.
