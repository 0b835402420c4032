// placeholder until the application core lands
