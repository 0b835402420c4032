// placeholder until the signal path lands
