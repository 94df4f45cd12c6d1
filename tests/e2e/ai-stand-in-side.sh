# Sourced by run-apps.sh inside side A's own mount namespace (E2E_SIDE_SETUP): a test CA and a
# certificate for the AI service's host name, made here at test time, then a private /etc/hosts
# that sends that name to this side's own address and a certificate folder holding only the test
# CA, both mounted over the system's in this namespace only. The stand-in (ai-stand-in.py) serves
# with the certificate from $E2E_DIR/tls.
if [[ $E2E_NAME == "$E2E_TEXT_SIDE" ]]; then
    tls=$E2E_DIR/tls
    mkdir -p "$tls/certs"
    openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Kelvandrum test CA" \
        -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
        -keyout "$tls/ca.key" -out "$tls/ca.crt" 2>>"$E2E_DIR/tls.log"
    openssl req -newkey rsa:2048 -nodes -subj "/CN=$E2E_TEXT_HOST" \
        -keyout "$tls/server.key" -out "$tls/server.csr" 2>>"$E2E_DIR/tls.log"
    printf 'subjectAltName=DNS:%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' "$E2E_TEXT_HOST" \
        >"$tls/server.ext"
    openssl x509 -req -days 2 -in "$tls/server.csr" -CA "$tls/ca.crt" -CAkey "$tls/ca.key" -CAcreateserial \
        -extfile "$tls/server.ext" -out "$tls/server.crt" 2>>"$E2E_DIR/tls.log"
    # The bundle file and the hashed name: TLS libraries look a CA up either way.
    cp "$tls/ca.crt" "$tls/certs/ca-certificates.crt"
    ln -s ca-certificates.crt "$tls/certs/$(openssl x509 -hash -noout -in "$tls/ca.crt").0"
    printf '127.0.0.1 localhost\n%s %s\n' "$E2E_TEXT_ADDRESS" "$E2E_TEXT_HOST" >"$tls/hosts"
    mount --bind "$tls/hosts" /etc/hosts
    mount --bind "$tls/certs" /etc/ssl/certs
fi
