//go:build tools

// Keeps the helm command in this module's requirements for go mod tidy.
package tools

import _ "helm.sh/helm/v3/cmd/helm"
