{{/* The prefix of every object's name: the release name, with kelp-ctrl in it. */}}
{{- define "kelp-ctrl.fullname" -}}
{{- if contains "kelp-ctrl" .Release.Name -}}
{{- .Release.Name | trunc 40 | trimSuffix "-" -}}
{{- else -}}
{{- printf "%s-kelp-ctrl" .Release.Name | trunc 40 | trimSuffix "-" -}}
{{- end -}}
{{- end -}}

{{/* Labels of every object. */}}
{{- define "kelp-ctrl.labels" -}}
app.kubernetes.io/part-of: kelp-ctrl
app.kubernetes.io/instance: {{ .Release.Name }}
app.kubernetes.io/managed-by: {{ .Release.Service }}
app.kubernetes.io/version: {{ .Chart.AppVersion | quote }}
helm.sh/chart: {{ printf "%s-%s" .Chart.Name .Chart.Version }}
{{- end -}}

{{/* The controller's pods. */}}
{{- define "kelp-ctrl.selectorLabels" -}}
app.kubernetes.io/name: kelp-ctrl
app.kubernetes.io/component: controller
{{- end -}}

{{- define "kelp-ctrl.serviceAccountName" -}}
{{ include "kelp-ctrl.fullname" . }}-controller-manager
{{- end -}}

{{- define "kelp-ctrl.image" -}}
{{- if .Values.image.digest -}}
{{ .Values.image.repository }}@{{ .Values.image.digest }}
{{- else -}}
{{ .Values.image.repository }}:{{ .Values.image.tag | default .Chart.AppVersion }}
{{- end -}}
{{- end -}}

{{- define "kelp-ctrl.certificateName" -}}
{{ include "kelp-ctrl.fullname" . }}-serving-cert
{{- end -}}
