// The number of waiting messages, as the server states it in its answer to the password.
#pragma once

// Takes the count from `reply`: the first run of digits after the first "has ". 1 with the
// count in *n_mail; 0 when the reply holds no "has " or no digit behind it. When `digits_end`
// is given it gets the place right behind the count's last digit.
int mail_count(const char* reply, int* n_mail, const char** digits_end = nullptr);
