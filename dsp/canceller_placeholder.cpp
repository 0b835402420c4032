// placeholder until the canceller lands
